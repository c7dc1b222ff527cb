/* A program with functions of its own named like entries of the platform
 * layer, built against the installed headers without VELORIN_CLASSIC_NAMES:
 * its BitBlt and DeleteObject, of other types than the layer's, stay its
 * own (a macro renaming them would clash with the layer's declarations),
 * and it reaches the layer by the prefixed names. */
#include <velorin/velorin.h>

#include <stdio.h>
#include <string.h>

static int calls = 0;

int BitBlt(int left, int right)
{
    ++calls;
    return left * 10 + right;
}

const char *DeleteObject(const char *name)
{
    ++calls;
    return name + strlen(name) / 2;
}

int main(void)
{
    int failures = 0;
    if (BitBlt(4, 2) != 42 || strcmp(DeleteObject("bitmap"), "map") != 0 || calls != 2) {
        fprintf(stderr, "own-names: FAILED: the program's own functions were not called\n");
        ++failures;
    }
    const HDC dc = vlrp_CreateCompatibleDC(0);
    const HBITMAP bits = vlrp_CreateCompatibleBitmap(dc, 2, 2);
    if (dc == 0 || bits == 0 || vlrp_DeleteObject(bits) == 0 || vlrp_DeleteDC(dc) == 0 ||
        vlrp_PlatformLiveObjectCount() != 0 || vlrGetVersion() != 1) {
        fprintf(stderr, "own-names: FAILED: the layer by its prefixed names\n");
        ++failures;
    }
    if (failures == 0)
        printf("own-names: the program's BitBlt and DeleteObject are its own\n");
    return failures == 0 ? 0 : 1;
}
