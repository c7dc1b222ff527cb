#!/usr/bin/python3
"""Peak memory of velorin-scale on tiny files whose headers claim vast
pictures.

    /usr/bin/python3 bench/memory_bombs.py build/dev/bin/velorin-scale [more tools...]

Each file is made here (a TIFF of one 400000000-pixel row in plain strips,
a progressive JPEG header of 22000 x 22700, BMP headers 16 to 134 million
pixels wide, a valid GIF whose screen is 22000 x 22700 around one pixel, a
tiled TIFF of 20000 x 15000 whose one tile inflates from 36 KB), scaled with
-j 1 to 100 pixels wide with MALLOC_ARENA_MAX=2, and measured by
/usr/bin/time: the peak resident set, the elapsed time and the exit status,
one line a file and tool.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def tiff(width, height, samples=1, compression=1, data=b'', tile=None):
    entries = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, compression),
               (262, 3, 2 if samples == 3 else 1), (277, 3, samples)]
    if tile:
        entries += [(322, 4, tile[0]), (323, 4, tile[1]), (324, 4, 8), (325, 4, len(data))]
    else:
        entries += [(273, 4, 8), (278, 4, height), (279, 4, width * samples)]
    entries.sort()
    out = b'II*\0' + struct.pack('<I', 8 + len(data)) + data + struct.pack('<H', len(entries))
    for tag, kind, value in entries:
        packed = struct.pack('<H', value) + b'\0\0' if kind == 3 else struct.pack('<I', value)
        out += struct.pack('<HHI', tag, kind, 1) + packed
    return out + struct.pack('<I', 0)


def bmp(width, height):
    header = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, 0, 2835, 2835, 0, 0)
    return b'BM' + struct.pack('<IHHI', 86, 0, 0, 54) + header + b'\0' * 32


def gif(width, height):
    return (b'GIF89a' + struct.pack('<HH', width, height) + b'\x80\0\0' + b'\0\0\0\xff\xff\xff'
            + b',' + struct.pack('<HHHH', 5, 5, 1, 1) + b'\0' + b'\x02\x02\x44\x01\0;')


def segment(marker, body):
    return b'\xff' + bytes([marker]) + struct.pack('>H', len(body) + 2) + body


def progressive_jpeg(width, height):
    frame = struct.pack('>BHHB', 8, height, width, 3) + b'\x01\x11\x00\x02\x11\x00\x03\x11\x00'
    return (b'\xff\xd8' + segment(0xdb, b'\0' + bytes([1] * 64)) + segment(0xc2, frame)
            + segment(0xc4, b'\x00\x01' + bytes(16)) + segment(0xda, b'\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00')
            + bytes(40) + b'\xff\xd9')


def files():
    squeeze = zlib.compressobj(9)
    tile = squeeze.compress(bytes(36 << 20)) + squeeze.flush()
    made = [('wide.tif', tiff(400000000, 1, data=bytes(16))),
            ('progressive.jpg', progressive_jpeg(22000, 22700))]
    made += [('wide%d.bmp' % width, bmp(width, 2))
             for width in (16777217, 50000003, 100000007, 134217761)]
    made += [('screen.gif', gif(22000, 22700)),
             ('tiled.tif', tiff(20000, 15000, 3, 8, tile, (20000, 15008)))]
    return made


def main(tools):
    environment = dict(os.environ, MALLOC_ARENA_MAX='2')
    with tempfile.TemporaryDirectory() as folder:
        for name, data in files():
            path = os.path.join(folder, name)
            with open(path, 'wb') as out:
                out.write(data)
            for tool in tools:
                output = os.path.join(folder, 'out')
                subprocess.run(['rm', '-rf', output], check=True)
                run = subprocess.run(
                    ['/usr/bin/time', '-f', '%M %e %x', tool, '-j', '1', '--size', '100',
                     '-o', output, path], env=environment, capture_output=True, text=True)
                peak, seconds, status = run.stderr.strip().splitlines()[-1].split()[-3:]
                print('%-16s %6d bytes  %-40s peak %8.1f MB  %6s s  exit %s'
                      % (name, len(data), tool, int(peak) / 1024, seconds, status))


if __name__ == '__main__':
    main(sys.argv[1:] or ['build/dev/bin/velorin-scale'])
