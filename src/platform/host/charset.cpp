#include "platform/host/charset.h"

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/code_page.h"

namespace zivo::host {

namespace {

// The locale that LC_CTYPE takes from the environment, as setlocale picks it.
const char *ctype_locale_name() {
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

bool names_utf8(const char *name) {
    return strcasestr(name, "UTF-8") != nullptr || strcasestr(name, "utf8") != nullptr;
}

}  // namespace

bool locale_is_utf8() {
    // The name settles it in nearly every case, without loading the locale:
    // a codeset in the name is the locale's codeset, and C and POSIX are ASCII.
    const char *name = ctype_locale_name();
    if (names_utf8(name)) return true;
    if (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) return false;
    char saved[128];
    const char *current = std::setlocale(LC_CTYPE, nullptr);
    std::snprintf(saved, sizeof saved, "%s", current != nullptr ? current : "C");
    if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    std::setlocale(LC_CTYPE, saved);
    return utf8;
}

std::size_t cp437_to_utf8(std::uint8_t byte, char *out) {
    const char32_t c = cp437_to_unicode(byte);
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | c >> 6);
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | c >> 12);
    out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
}

}  // namespace zivo::host
