// The library's load-time entry on ELF systems.
namespace {

// Loading and unloading need nothing: no export depends on set-up, and
// the library owns nothing between calls.
__attribute__((constructor)) void ModuleEntryOnLoad()
{
}
__attribute__((destructor)) void ModuleEntryOnUnload()
{
}

}  // namespace
