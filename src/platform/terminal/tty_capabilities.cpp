#include "platform/terminal/tty_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/code_page.h"
#include "platform/terminal/terminfo.h"

namespace zivo::tty {

namespace {

constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// true when text holds what the capability sends, its delays left aside.
bool sends_also(const char *text, const char *capability) {
    if (text == nullptr || capability == nullptr) return false;
    const char *delay = std::strstr(capability, "$<");
    const std::size_t length =
        delay != nullptr ? static_cast<std::size_t>(delay - capability) : std::strlen(capability);
    if (length == 0) return false;
    for (; *text != '\0'; ++text)
        if (std::strncmp(text, capability, length) == 0) return true;
    return false;
}

// A capability as it stands, or filled in with one number.
Sequence make_sequence(const char *capability, bool with_parameter = false, int parameter = 0) {
    Sequence sequence{};
    if (capability == nullptr) return sequence;
    const char *filled = with_parameter ? terminfo::format(capability, parameter) : capability;
    const std::size_t length = std::strlen(filled);
    if (length >= sizeof sequence.text) {
        sequence.unfit = capability;
        sequence.filled = with_parameter;
        sequence.parameter = parameter;
        sequence.length = static_cast<std::uint8_t>(std::min<std::size_t>(sent_length(filled), 255));
        return sequence;
    }
    capability = filled;
    std::memcpy(sequence.text, capability, length + 1);
    sequence.padded = std::strstr(capability, "$<") != nullptr;
    sequence.length = static_cast<std::uint8_t>(sent_length(capability));
    bool sgr = !sequence.padded && length > 3 && std::strncmp(capability, "\x1b[", 2) == 0 &&
               capability[length - 1] == 'm';
    for (std::size_t i = 2; sgr && i + 1 < length; ++i)
        sgr = (capability[i] >= '0' && capability[i] <= '9') || capability[i] == ';';
    sequence.sgr = sgr;
    return sequence;
}

bool escapes_only(const Sequence &sequence) {
    if (sequence.length == 0 || sequence.unfit != nullptr) return false;
    for (std::size_t i = 0; i < sequence.length; ++i) {
        const auto byte = static_cast<unsigned char>(sequence.text[i]);
        if ((byte < 0x20 && byte != 0x1B) || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace

const Sequence &foreground_of(int colour) {
    Capabilities &caps = t.caps;
    if ((caps.foreground_made >> colour & 1) == 0) {
        caps.foreground[colour] = make_sequence(caps.setaf, true, colour);
        caps.foreground_made = static_cast<std::uint16_t>(caps.foreground_made | 1u << colour);
    }
    return caps.foreground[colour];
}

const Sequence &background_of(int colour) {
    Capabilities &caps = t.caps;
    if ((caps.background_made >> colour & 1) == 0) {
        caps.background[colour] = make_sequence(caps.setab, true, colour);
        caps.background_made = static_cast<std::uint8_t>(caps.background_made | 1u << colour);
    }
    return caps.background[colour];
}

namespace {

// The sequences and colour settings made once for the terminal type.
void make_sequences() {
    Capabilities &caps = t.caps;
    // The colour sequences wait for their first use: a screen shows a few.
    caps.has_colours = caps.colors >= 8 && caps.setaf != nullptr && caps.setab != nullptr;
    caps.foreground_made = 0;
    caps.background_made = 0;
    caps.bold_on = make_sequence(caps.bold);
    caps.blink_on = make_sequence(caps.blink);
    // A frame holds no control byte but ESC: cuf1 as ^L or cuf as one is left out.
    if (const Sequence one = make_sequence(terminfo::string("cuf1")); escapes_only(one)) caps.right[1] = one;
    caps.cuf = terminfo::string("cuf");
    if (caps.cup != nullptr) {
        caps.plain_cup = std::strcmp(caps.cup, "\x1b[%i%p1%d;%p2%dH") == 0;
        caps.shortest_cup = static_cast<int>(sent_length(terminfo::format(caps.cup, 0, 0)));
    }
    if (!caps.has_colours) {
        caps.reverse_on = make_sequence(caps.rev);
        caps.underline_on = make_sequence(caps.smul);
    }
    make_pens();
}

// What the terminal shows for a PC attribute. In colour, the PC colours
// (bright as bold on eight colours). Without colours, as the PC's monochrome
// adapter shows them: a grey background in reverse video, a blue foreground
// underlined, so that entries marked in the default blue stand out; and the
// cursor bar in reverse whatever its colours, so that it is always seen.
Pen make_pen(int attribute) {
    const Capabilities &caps = t.caps;
    const int foreground = attribute & 0x0F;
    Pen pen{none, none, false, false, false, false};
    pen.blink = (attribute & 0x80) != 0 && caps.blink_on.length > 0;
    pen.bold = foreground >= 8 && caps.colors < 16 && caps.bold_on.length > 0;
    if (caps.has_colours) {
        const int bright = foreground >= 8 && caps.colors >= 16 ? 8 : 0;
        pen.foreground = static_cast<std::int8_t>(pc_to_ansi[foreground & 7] + bright);
        pen.background = static_cast<std::int8_t>(pc_to_ansi[attribute >> 4 & 7]);
    } else {
        pen.reverse = ((attribute >> 4 & 7) == 7 || attribute == bar_attribute) && caps.reverse_on.length > 0;
        pen.underline = (foreground & 7) == 1 && caps.underline_on.length > 0;
    }
    return pen;
}

void make_glyphs(bool utf8) {
    t.uses_alternate = !utf8 && t.caps.smacs != nullptr && t.caps.rmacs != nullptr;
    for (int byte = 0; byte < 256; ++byte) {
        Glyph &glyph = t.glyphs[byte];
        glyph = Glyph{};
        const auto code = static_cast<std::uint8_t>(byte);
        if (utf8) {
            glyph.length = static_cast<std::uint8_t>(cp437_to_utf8(code, glyph.bytes));
            continue;
        }
        const char line = cp437_line_drawing(code);
        const char shown = line != 0 && t.uses_alternate ? t.caps.line_drawing[static_cast<int>(line)] : '\0';
        glyph.alternate = shown != '\0';
        glyph.bytes[0] = glyph.alternate ? shown : cp437_to_ascii(code);
        glyph.length = 1;
    }
    t.alternate = t.uses_alternate ? unknown : 0;
}

}  // namespace

// The program's cursor bar is drawn in this attribute (its default colours
// until set_bar_attribute says otherwise). Cells are only character and
// attribute, so every cell of it shows as the bar does.
int bar_attribute = 0x70;

void make_pens() {
    for (int attribute = 0; attribute < 256; ++attribute) t.pens[attribute] = make_pen(attribute);
}

void set_bar_attribute(int attribute) {
    attribute &= 0xFF;
    if (attribute == bar_attribute) return;
    bar_attribute = attribute;
    if (!t.opened) return;
    make_pens();
    forget_screen();  // cells on the terminal may show the old bar's pen
}

std::size_t sent_length(const char *capability) {
    const char *delay = std::strstr(capability, "$<");
    return delay != nullptr ? static_cast<std::size_t>(delay - capability) : std::strlen(capability);
}

// The cheapest move right by count cells, worked out the first time it is needed.
const Sequence &right_by(int count) {
    Capabilities &caps = t.caps;
    if (!caps.right_made[count]) {
        caps.right_made[count] = true;
        if (caps.cuf != nullptr) {
            const Sequence by_count = make_sequence(caps.cuf, true, count);
            if (escapes_only(by_count) &&
                (caps.right[count].length == 0 || by_count.length < caps.right[count].length))
                caps.right[count] = by_count;
        }
    }
    return caps.right[count];
}

bool open_terminal_type(const char *term, bool utf8) {
    if (!terminfo::load(term, t.out_fd)) {
        std::snprintf(t.failure, sizeof t.failure, "terminal type \"%s\" is not known to terminfo", term);
        return false;
    }
    t.caps.cup = terminfo::string("cup");
    t.caps.sgr0 = terminfo::string("sgr0");
    t.caps.setaf = terminfo::string("setaf");
    t.caps.setab = terminfo::string("setab");
    t.caps.bold = terminfo::string("bold");
    t.caps.blink = terminfo::string("blink");
    t.caps.rev = terminfo::string("rev");
    if (t.caps.rev == nullptr) t.caps.rev = terminfo::string("smso");  // standout: reverse on most
    t.caps.smul = terminfo::string("smul");
    t.caps.civis = terminfo::string("civis");
    t.caps.cnorm = terminfo::string("cnorm");
    t.caps.smkx = terminfo::string("smkx");
    t.caps.rmkx = terminfo::string("rmkx");
    t.caps.clear = terminfo::string("clear");
    t.caps.smacs = terminfo::string("smacs");
    t.caps.rmacs = terminfo::string("rmacs");
    t.caps.enacs = terminfo::string("enacs");
    t.caps.colors = terminfo::number("colors");
    t.caps.eats_newline = terminfo::flag("xenl");
    t.caps.wraps = t.caps.eats_newline && terminfo::flag("am");
    t.caps.back_color_erase = terminfo::flag("bce");
    t.caps.sgr0_ends_alternate = sends_also(t.caps.sgr0, t.caps.rmacs);
    if (const char *pairs = terminfo::string("acsc"); pairs != nullptr) {
        for (; pairs[0] != '\0' && pairs[1] != '\0'; pairs += 2)
            t.caps.line_drawing[pairs[0] & 0x7F] = pairs[1];
    }
    make_sequences();
    make_glyphs(utf8);
    if (t.caps.cup == nullptr) {
        std::snprintf(t.failure, sizeof t.failure, "terminal type \"%s\" cannot place the cursor", term);
        return false;
    }
    return true;
}

}  // namespace zivo::tty
