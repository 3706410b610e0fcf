// Runs the conformance vectors against a Trelvane library loaded by name, as
// a host would: separate arrays, output over series and output over alpha,
// each case in its own rounding mode. Needs nothing but the C++ library, so
// it builds for every target.
//
//   trelvane_vector_runner VECTORS [LIBRARY [--relocate]]
//
// --relocate (Windows): reserve the DLL's preferred base address first, so
// that the loader must relocate it (Wine otherwise always uses that base).
#include "float_bits.h"
#include "fp_env.h"

#include <cfenv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#  include <windows.h>
#  define DEFAULT_LIBRARY "Trelvane.dll"
#else
#  include <dlfcn.h>
#  define DEFAULT_LIBRARY "libTrelvane.so"
#endif

using Fn = int32_t (*)(const float *, const float *, int32_t, float *);

namespace {

#ifdef _WIN32
// Reserves the address range the DLL's PE header asks for (ImageBase,
// SizeOfImage); returns its start, or 0.
uintptr_t reserve_preferred_base(const char *path)
{
    // Zeroed, so that a missing or very short file leaves zeros here; the signature test below
    // then fails and the result is 0.
    char head[4096] = {};
    std::ifstream(path, std::ios::binary).read(head, sizeof head);
    uint32_t pe = 0, size = 0;
    uint16_t magic = 0;
    uint64_t base = 0;
    std::memcpy(&pe, head + 0x3c, 4);
    // The signature and file header take 24 bytes and the last field read ends 60 bytes after
    // them. With pe at its limit of 4096 - 88 = 4008, that read ends at byte 4092, still inside
    // head.
    if (pe > sizeof head - 24 - 64 || std::memcmp(head + pe, "PE\0\0", 4) != 0)
        return 0;
    const char *optional = head + pe + 24;
    std::memcpy(&magic, optional, 2);
    // PE32 keeps a 4-byte ImageBase at offset 28, PE32+ an 8-byte one at 24. With another magic,
    // base stays 0 and the reservation is refused.
    if (magic == 0x10b)
        std::memcpy(&base, optional + 28, 4);
    else if (magic == 0x20b)
        std::memcpy(&base, optional + 24, 8);
    // SizeOfImage lies at offset 56 in both formats.
    std::memcpy(&size, optional + 56, 4);
    void *want = reinterpret_cast<void *>(static_cast<uintptr_t>(base));
    // VirtualAlloc returns null when part of the range is in use. The reservation is never
    // released, so it still blocks the range when the DLL is loaded.
    if (!base || VirtualAlloc(want, size, MEM_RESERVE, PAGE_NOACCESS) != want)
        return 0;
    return static_cast<uintptr_t>(base);
}
#endif

// Returns null after printing the reason, which main turns into exit code 1. The library is never
// unloaded, so the returned pointer stays valid until the process ends.
Fn load(const char *path, bool relocate)
{
#ifdef _WIN32
    // Must come before LoadLibraryA: once the DLL is mapped, its preferred range can no longer be
    // taken from it.
    const uintptr_t taken = relocate ? reserve_preferred_base(path) : 0;
    if (relocate && !taken) {
        std::fprintf(stderr, "cannot reserve the preferred base of %s\n", path);
        return nullptr;
    }
    HMODULE lib = LoadLibraryA(path);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", path, GetLastError());
        return nullptr;
    }
    if (relocate) {
        // An HMODULE is the address at which the module is mapped, so equality means that no
        // relocation took place and the run would prove nothing.
        if (reinterpret_cast<uintptr_t>(lib) == taken) {
            std::fprintf(stderr, "%s loaded at its reserved base %p\n", path, lib);
            return nullptr;
        }
        std::printf("relocated: %s at %p, its preferred base %p taken\n", path,
                    static_cast<void *>(lib), reinterpret_cast<void *>(taken));
    }
    FARPROC by_name = GetProcAddress(lib, "Trelvane");
    FARPROC by_ordinal = GetProcAddress(lib, MAKEINTRESOURCEA(1));
    // The null test comes first because two failed lookups would compare equal.
    if (!by_name || by_name != by_ordinal) {
        std::fprintf(stderr, "Trelvane by name (%p) and by ordinal 1 (%p) differ\n",
                     reinterpret_cast<void *>(by_name), reinterpret_cast<void *>(by_ordinal));
        return nullptr;
    }
    // The step through void (*)() keeps GCC from warning about a cast between incompatible
    // function types.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(by_name));
#else
    if (relocate) {
        std::fprintf(stderr, "--relocate works on Windows only\n");
        return nullptr;
    }
    // RTLD_NOW resolves the library's undefined functions here, so a missing one is reported as a
    // load failure and not in the middle of a case.
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return nullptr;
    }
    void *sym = dlsym(lib, "Trelvane");
    if (!sym)
        std::fprintf(stderr, "%s has no Trelvane\n", path);
    return reinterpret_cast<Fn>(sym);
#endif
}

// Reads one line: the tag, then n hexadecimal bit patterns, such as 3f800000 for 1.0f. At end of
// file the line is empty, got stays 0 and the tag test throws.
std::vector<uint32_t> row(std::istream &in, char tag, size_t n)
{
    std::string line;
    std::getline(in, line);
    std::istringstream words(line);
    char got = 0;
    words >> got;
    std::vector<uint32_t> v(n);
    for (auto &u : v)
        words >> std::hex >> u;
    // One test after the loop is enough: a missing, non-hex or over-wide word sets the stream's
    // fail state, which later reads do not clear.
    if (got != tag || !words)
        throw std::runtime_error(std::string("malformed '") + tag + "' row");
    return v;
}

// An unknown name throws, and the handler in main then ends the whole run instead of skipping the
// case.
const support::Mode &mode(const std::string &name)
{
    if (const support::Mode *m = support::mode_named(name))
        return *m;
    throw std::runtime_error("unknown rounding mode " + name);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s VECTORS [LIBRARY [--relocate]]\n", argv[0]);
        return 2;
    }
    // The vectors assume the default environment, whatever this program was
    // built with (-ffast-math links start-up code that sets FTZ/DAZ).
    std::fesetenv(FE_DFL_ENV);
    // Taken before loading because a library's initialisers run inside load and could alter the
    // controls there.
    const unsigned before_load = support::controls();
    Fn trelvane = load(argc > 2 ? argv[2] : DEFAULT_LIBRARY,
                       argc > 3 && std::strcmp(argv[3], "--relocate") == 0);
    if (!trelvane)
        return 1;
    if (support::controls() != before_load) {
        std::printf("FAIL loading the library changed the floating-point controls (%x to %x)\n",
                    before_load, support::controls());
        return 1;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }

    long passed = 0, failed = 0, elements = 0;
    // Null pointers go with these lengths, so the function has to return before it touches an
    // array. The three checks count in passed and failed, which the totals at the end allow for.
    for (int32_t n : {0, -1, INT32_MIN}) {
        if (trelvane(nullptr, nullptr, n, nullptr) == 0) {
            ++passed;
        } else {
            std::printf("FAIL length %ld does not return 0\n", static_cast<long>(n));
            ++failed;
        }
    }
    try {
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream head(line);
            std::string word, name, rounding;
            size_t n = 0;
            head >> word >> name >> rounding >> n;
            // A missing or non-numeric length also leaves n at 0 and is rejected here.
            if (word != "case" || n == 0)
                throw std::runtime_error("malformed case line: " + line);
            // The rows must be read in file order: s, a, o. Declarators in one declaration are
            // initialised left to right, so s is consumed before a.
            const auto series = support::values(row(in, 's', n)),
                       alpha = support::values(row(in, 'a', n));
            const auto want = row(in, 'o', n);
            const int32_t len = static_cast<int32_t>(n);

            // The in-place calls overwrite their input, so each works on its own copy and series
            // and alpha stay intact for the other calls.
            std::vector<float> out(n), over_series = series, over_alpha = alpha;
            int32_t result;
            unsigned before, after;
            {
                const support::ScopedEnv env({mode(rounding).rounding});
                // Read after env has set the case's rounding mode, so that this change is not
                // blamed on the library.
                before = support::controls();
                result = trelvane(series.data(), alpha.data(), len, out.data());
                trelvane(over_series.data(), alpha.data(), len, over_series.data());
                trelvane(series.data(), over_alpha.data(), len, over_alpha.data());
                after = support::controls();
            }

            const char *how = nullptr;
            // Stays -1 when the result or the controls are wrong, so output[-1] in a report means
            // that no element was compared.
            long at = -1;
            if (result != len)
                how = "result";
            else if (after != before)
                how = "floating-point controls changed";
            else if ((at = support::first_difference(out, want)) >= 0)
                how = "separate arrays";
            else if ((at = support::first_difference(over_series, want)) >= 0)
                how = "output over series";
            else if ((at = support::first_difference(over_alpha, want)) >= 0)
                how = "output over alpha";
            if (how) {
                std::printf("FAIL %s %s: %s, output[%ld]\n", name.c_str(), rounding.c_str(), how,
                            at);
                ++failed;
            } else {
                ++passed;
            }
            elements += static_cast<long>(n);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    // The 3 taken off are the length checks: 10 passed and 1 failed make 8 cases.
    std::printf("vectors: %ld elements in %ld cases, three calls each\n", elements,
                passed + failed - 3);
    std::printf("vectors: %ld passed, %ld failed\n", passed, failed);
    // A file without cases still yields 3 passes from the length checks, so success needs more
    // than 3.
    return failed == 0 && passed > 3 ? 0 : 1;
}
