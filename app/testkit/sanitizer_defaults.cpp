// Sanitizer defaults for the app's program and every app test binary.
//
// Qt WebEngine's own library frees some of its objects with a size other
// than the one it allocated them with (its build, not our code), so
// AddressSanitizer's check of that is off wherever a web page may show.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

// Leak-checker defaults. Qt keeps process-lifetime
// allocations in its own libraries (font databases, plug-in loaders, the
// platform integration) and frees some only at exit, which LeakSanitizer
// reports as leaks; those libraries are named here, never our own code.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6Core\n"
           "leak:libQt6Gui\n"
           "leak:libQt6Widgets\n"
           "leak:libQt6DBus\n"
           "leak:libQt6WebEngineCore\n"
           "leak:libfontconfig\n"
           "leak:libdbus-1\n"
           "leak:libglib-2.0\n";
}
