#include "common/NumberText.h"

#include <locale.h>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// The "C" locale object, made once and deliberately never freed, so that
// numbers can still be read by threads that outlive static destruction.
// Null only when newlocale failed (out of memory); callers then fall back to
// the process locale.
locale_t classicLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

double strtodClassic(const char* text, char** end) {
    const locale_t c = classicLocale();
    return c ? strtod_l(text, end, c) : std::strtod(text, end);
}

// Installs the "C" locale for the calling thread for the lifetime of the
// object (uselocale changes only the calling thread's locale).
class ThreadClassicLocale {
  public:
    ThreadClassicLocale() {
        const locale_t c = classicLocale();
        if (c) previous = uselocale(c);
    }
    ~ThreadClassicLocale() {
        if (previous) uselocale(previous);
    }
    ThreadClassicLocale(const ThreadClassicLocale&) = delete;
    ThreadClassicLocale& operator=(const ThreadClassicLocale&) = delete;

  private:
    locale_t previous = static_cast<locale_t>(nullptr);
};

}  // namespace

double parseDoubleLenient(const char* text) {
    if (!text) return 0.0;
    // strtod returns 0 and leaves end at text when there is no number.
    return strtodClassic(text, nullptr);
}

float parseFloatLenient(const char* text, std::size_t* length) {
    const locale_t c = classicLocale();
    char* end = nullptr;
    const float value = c ? strtof_l(text, &end, c) : std::strtof(text, &end);
    *length = static_cast<std::size_t>(end - text);
    return value;
}

double stodClassic(const std::string& text, std::size_t* pos) {
    // The same checks, in the same order, as the standard library's stod:
    // errno is saved and restored so that a successful call leaves it as it was.
    const char* begin = text.c_str();
    char* end = nullptr;
    const int savedErrno = errno;
    errno = 0;
    const double value = strtodClassic(begin, &end);
    const int readErrno = errno;
    if (readErrno == 0) errno = savedErrno;
    if (end == begin) throw std::invalid_argument("stod");
    if (readErrno == ERANGE) throw std::out_of_range("stod");
    if (pos) *pos = static_cast<std::size_t>(end - begin);
    return value;
}

std::string toStringClassic(double value) {
    // "%f" of the largest double needs 309 digits before the point.
    char buffer[400];
    int length;
    {
        ThreadClassicLocale classic;
        length = std::snprintf(buffer, sizeof buffer, "%f", value);
    }
    if (length < 0) return std::string();
    if (static_cast<std::size_t>(length) >= sizeof buffer) length = sizeof buffer - 1;
    return std::string(buffer, static_cast<std::size_t>(length));
}
