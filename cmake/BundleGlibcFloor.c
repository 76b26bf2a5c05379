/* Linked into every binary of the bundle that carries the C++ runtime.
 *
 * The static C++ runtime refers to arc4random (std::random_device may draw
 * from it), which glibc exports only from 2.36 on: that one reference would
 * make the bundle refuse to load on glibc 2.35 (Ubuntu 22.04 among others).
 * Nothing in the plug-in makes a random_device; should anything do so, this
 * definition, hidden inside the binary, serves it from the kernel's random
 * source, which glibc 2.25 and later offer. */
#include <stdint.h>
#include <sys/random.h>

__attribute__((visibility("hidden"))) uint32_t arc4random(void) {
    uint32_t value = 0;
    unsigned char* bytes = (unsigned char*)&value;
    size_t filled = 0;
    while (filled < sizeof value) {
        const ssize_t got = getrandom(bytes + filled, sizeof value - filled, 0);
        if (got > 0) filled += (size_t)got;
    }
    return value;
}
