#include "src/language.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/unique_fd.hpp"
#include "platform/base/utf8.hpp"
#include "src/app_menu.hpp"

namespace telva {
namespace {

// How much of the file is read at a time; the check never holds more than this of it.
constexpr std::size_t READ_CHUNK = 64 * 1024;

// One bit for each open array or object, kept in fixed blocks so that growing never copies
// what is already there: a file nested N levels deep costs N/8 bytes and no more.
class NestingStack {
public:
    void push(bool is_object) {
        if (m_size == m_blocks.size() * BLOCK_BITS) m_blocks.push_back(std::make_unique<std::uint64_t[]>(BLOCK_WORDS));
        std::uint64_t& word = m_blocks[m_size / BLOCK_BITS][(m_size % BLOCK_BITS) / 64];
        const std::uint64_t bit = std::uint64_t{1} << (m_size % 64);
        word = is_object ? (word | bit) : (word & ~bit);
        ++m_size;
    }
    void pop() { --m_size; }
    bool top_is_object() const {
        const std::size_t at = m_size - 1;
        return (m_blocks[at / BLOCK_BITS][(at % BLOCK_BITS) / 64] >> (at % 64)) & 1u;
    }
    std::size_t depth() const { return m_size; }

private:
    static constexpr std::size_t BLOCK_WORDS = 8192;
    static constexpr std::size_t BLOCK_BITS = BLOCK_WORDS * 64;
    std::vector<std::unique_ptr<std::uint64_t[]>> m_blocks;
    std::size_t m_size = 0;
};

// The language rule as a strict RFC 8259 reader that sees the text a chunk at a time. It keeps
// the nesting, the state of the token under way and the top-level "locale", and nothing of the
// text itself, so its memory does not grow with the size of the file (only by a bit a level
// with its depth). It refuses everything a strict reader refuses: bytes that are not UTF-8
// (a byte-order mark included), a NUL or other control character anywhere, any text around
// the one value other than the four JSON blanks, and lone surrogates in escapes.
class LanguageScanner {
public:
    // Takes the next bytes; false once the text can no longer be Japanese.
    bool feed(std::string_view chunk) {
        for (std::size_t i = 0; i < chunk.size() && !m_failed;) {
            if (step(static_cast<unsigned char>(chunk[i]))) ++i;
        }
        return !m_failed;
    }

    // The rule's answer once the whole text has been fed.
    bool finish() const { return !m_failed && m_expect == Expect::Nothing && m_locale_is_ja; }

private:
    enum class Expect : std::uint8_t { TopValue, Value, FirstValueOrEnd, FirstKeyOrEnd, Key, Colon, Next, Nothing };
    enum class Token : std::uint8_t { None, String, Number, Literal };
    enum class StringPart : std::uint8_t { Plain, Escape, Hex, Utf8, LowBackslash, LowU };
    enum class NumberPart : std::uint8_t { Sign, Zero, Integer, Dot, Fraction, E, ESign, Exponent };
    enum class Role : std::uint8_t { Other, TopKey, Locale };

    static constexpr std::size_t KEPT = 8;  // enough to tell "locale" and "ja" from longer texts

    // Handles one byte; false when the byte ended a number and must be read again.
    bool step(unsigned char c) {
        switch (m_token) {
        case Token::String:
            string_byte(c);
            return true;
        case Token::Number:
            return number_byte(c);
        case Token::Literal:
            if (c != static_cast<unsigned char>(*m_literal)) return fail();
            if (*++m_literal == '\0') value_done();
            return true;
        case Token::None:
            structural_byte(c);
            return true;
        }
        return true;
    }

    // Settles the answer as English; the byte counts as read.
    bool fail() {
        m_failed = true;
        return true;
    }

    static bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void structural_byte(unsigned char c) {
        if (is_blank(c)) return;
        switch (m_expect) {
        case Expect::TopValue:
            // Only an object can say Japanese; anything else settles the answer at once.
            if (c != '{') return (void)fail();
            return open(true);
        case Expect::FirstValueOrEnd:
            if (c == ']') return close(false);
            [[fallthrough]];
        case Expect::Value:
            return value_start(c);
        case Expect::FirstKeyOrEnd:
            if (c == '}') return close(true);
            [[fallthrough]];
        case Expect::Key:
            if (c != '"') return (void)fail();
            return string_start(m_nesting.depth() == 1 ? Role::TopKey : Role::Other);
        case Expect::Colon:
            if (c != ':') return (void)fail();
            m_expect = Expect::Value;
            return;
        case Expect::Next:
            if (c == ',') {
                m_expect = m_nesting.top_is_object() ? Expect::Key : Expect::Value;
                return;
            }
            if (c == '}' || c == ']') return close(c == '}');
            return (void)fail();
        case Expect::Nothing:
            return (void)fail();
        }
    }

    void value_start(unsigned char c) {
        // A value of the top-level "locale" member: it counts only when it is the string "ja",
        // and a later occurrence of the key overrides it.
        const bool of_locale = m_locale_pending;
        m_locale_pending = false;
        if (of_locale) m_locale_is_ja = false;
        switch (c) {
        case '{':
            return open(true);
        case '[':
            return open(false);
        case '"':
            return string_start(of_locale ? Role::Locale : Role::Other);
        case 't':
            return literal_start("rue");
        case 'f':
            return literal_start("alse");
        case 'n':
            return literal_start("ull");
        case '-':
            return number_start(NumberPart::Sign);
        case '0':
            return number_start(NumberPart::Zero);
        default:
            if (c >= '1' && c <= '9') return number_start(NumberPart::Integer);
            return (void)fail();
        }
    }

    void open(bool is_object) {
        m_nesting.push(is_object);
        m_expect = is_object ? Expect::FirstKeyOrEnd : Expect::FirstValueOrEnd;
    }

    void close(bool is_object) {
        if (m_nesting.top_is_object() != is_object) return (void)fail();
        m_nesting.pop();
        value_done();
    }

    void value_done() {
        m_token = Token::None;
        m_expect = m_nesting.depth() == 0 ? Expect::Nothing : Expect::Next;
    }

    void literal_start(const char* rest) {
        m_token = Token::Literal;
        m_literal = rest;
    }

    // ---- strings ----

    void string_start(Role role) {
        m_token = Token::String;
        m_part = StringPart::Plain;
        m_role = role;
        m_kept_size = 0;
        m_kept_overflow = false;
    }

    void keep(char32_t code_point) {
        if (m_role == Role::Other) return;
        if (code_point >= 0x80 || m_kept_size == KEPT) {
            m_kept_overflow = true;
            return;
        }
        m_kept[m_kept_size++] = static_cast<char>(code_point);
    }

    bool kept_is(std::string_view text) const {
        return !m_kept_overflow && std::string_view(m_kept, m_kept_size) == text;
    }

    void string_done() {
        m_token = Token::None;
        if (m_role == Role::TopKey) {
            m_locale_pending = kept_is("locale");
            m_expect = Expect::Colon;
        } else if (m_role == Role::Locale) {
            m_locale_is_ja = kept_is("ja");
            value_done();
        } else if (m_expect == Expect::Key || m_expect == Expect::FirstKeyOrEnd) {
            m_expect = Expect::Colon;
        } else {
            value_done();
        }
    }

    void string_byte(unsigned char c) {
        switch (m_part) {
        case StringPart::Plain:
            if (c == '"') return string_done();
            if (c == '\\') {
                m_part = StringPart::Escape;
                return;
            }
            if (c < 0x20) return (void)fail();
            if (c < 0x80) return keep(c);
            return utf8_lead(c);
        case StringPart::Utf8:
            if (c < m_next_low || c > m_next_high) return (void)fail();
            m_next_low = 0x80;
            m_next_high = 0xBF;
            if (--m_continuations == 0) m_part = StringPart::Plain;
            return;
        case StringPart::Escape:
            return escape(c);
        case StringPart::Hex:
            return hex_digit(c);
        case StringPart::LowBackslash:
            if (c != '\\') return (void)fail();
            m_part = StringPart::LowU;
            return;
        case StringPart::LowU:
            if (c != 'u') return (void)fail();
            m_part = StringPart::Hex;
            m_hex_digits = 0;
            m_hex_value = 0;
            return;
        }
    }

    // Only well-formed sequences: no overlong forms, no surrogates, nothing past U+10FFFF.
    void utf8_lead(unsigned char c) {
        const platform::utf8::LeadByte lead = platform::utf8::lead_byte(c);
        if (lead.continuations <= 0) return (void)fail();
        m_continuations = lead.continuations;
        m_next_low = lead.low;
        m_next_high = lead.high;
        keep(0x80);  // any code point outside ASCII
        m_part = StringPart::Utf8;
    }

    void escape(unsigned char c) {
        m_part = StringPart::Plain;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            return keep(c);
        case 'b':
            return keep('\b');
        case 'f':
            return keep('\f');
        case 'n':
            return keep('\n');
        case 'r':
            return keep('\r');
        case 't':
            return keep('\t');
        case 'u':
            m_part = StringPart::Hex;
            m_hex_digits = 0;
            m_hex_value = 0;
            m_high_surrogate = 0;
            return;
        default:
            return (void)fail();
        }
    }

    void hex_digit(unsigned char c) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) return (void)fail();
        m_hex_value = (m_hex_value << 4) | static_cast<char32_t>(digit);
        if (++m_hex_digits < 4) return;
        const char32_t unit = m_hex_value;
        m_part = StringPart::Plain;
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (m_high_surrogate != 0) {
            // A high surrogate must be followed by a low one, and together they are one code
            // point outside ASCII.
            if (!low) return (void)fail();
            m_high_surrogate = 0;
            return keep(0x10000);
        }
        if (low) return (void)fail();
        if (high) {
            m_high_surrogate = unit;
            m_part = StringPart::LowBackslash;
            return;
        }
        keep(unit);
    }

    // ---- numbers ----

    void number_start(NumberPart part) {
        m_token = Token::Number;
        m_number = part;
    }

    // False when `c` ends the number: the caller hands it on to the structure.
    bool number_byte(unsigned char c) {
        const bool digit = c >= '0' && c <= '9';
        switch (m_number) {
        case NumberPart::Sign:
            if (c == '0') return m_number = NumberPart::Zero, true;
            if (digit) return m_number = NumberPart::Integer, true;
            return fail();
        case NumberPart::Integer:
            if (digit) return true;
            [[fallthrough]];
        case NumberPart::Zero:
            if (c == '.') return m_number = NumberPart::Dot, true;
            if (c == 'e' || c == 'E') return m_number = NumberPart::E, true;
            return number_done();
        case NumberPart::Dot:
            if (digit) return m_number = NumberPart::Fraction, true;
            return fail();
        case NumberPart::Fraction:
            if (digit) return true;
            if (c == 'e' || c == 'E') return m_number = NumberPart::E, true;
            return number_done();
        case NumberPart::E:
            if (c == '+' || c == '-') return m_number = NumberPart::ESign, true;
            [[fallthrough]];
        case NumberPart::ESign:
            if (digit) return m_number = NumberPart::Exponent, true;
            return fail();
        case NumberPart::Exponent:
            if (digit) return true;
            return number_done();
        }
        return fail();
    }

    bool number_done() {
        value_done();
        return false;
    }

    NestingStack m_nesting;
    Expect m_expect = Expect::TopValue;
    Token m_token = Token::None;
    bool m_failed = false;
    bool m_locale_pending = false;
    bool m_locale_is_ja = false;

    StringPart m_part = StringPart::Plain;
    Role m_role = Role::Other;
    char m_kept[KEPT] = {};
    std::size_t m_kept_size = 0;
    bool m_kept_overflow = false;
    unsigned char m_next_low = 0x80;
    unsigned char m_next_high = 0xBF;
    int m_continuations = 0;
    int m_hex_digits = 0;
    char32_t m_hex_value = 0;
    char32_t m_high_surrogate = 0;

    NumberPart m_number = NumberPart::Integer;
    const char* m_literal = "";
};

}  // namespace

bool text_is_japanese(std::string_view bytes) {
    LanguageScanner scanner;
    scanner.feed(bytes);
    return scanner.finish();
}

namespace {

// Opening never blocks: a FIFO or a device at the path must not hold the caller, and only a
// regular file can be Japanese. Answers the open file and what it is, or nothing.
std::optional<std::pair<platform::UniqueFd, struct stat>> open_regular_file(const std::filesystem::path& path) {
    platform::UniqueFd file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!file) return std::nullopt;
    struct stat info {};
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return std::pair{std::move(file), info};
}

bool scan_is_japanese(int fd) {
    LanguageScanner scanner;
    auto buffer = std::make_unique<char[]>(READ_CHUNK);
    while (true) {
        ssize_t n = read(fd, buffer.get(), READ_CHUNK);
        if (n == 0) return scanner.finish();
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!scanner.feed(std::string_view(buffer.get(), static_cast<std::size_t>(n)))) return false;
    }
}

LanguageFileRead::Stamp stamp_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            info.st_size,
            info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec,
            info.st_ctim.tv_nsec};
}

}  // namespace

bool read_is_japanese(const std::filesystem::path& language_file) {
    auto file = open_regular_file(language_file);
    return file && scan_is_japanese(file->first.get());
}

bool has_settled(const LanguageFileRead::Stamp& stamp, timespec read_began, std::chrono::nanoseconds settled) {
    using namespace std::chrono;
    // The latest time that counts as settled, in nanoseconds (the read began now, well within
    // their range); the stamps are compared as seconds and nanoseconds, since a file may carry any
    // time, however far from now.
    const nanoseconds latest = seconds(read_began.tv_sec) + nanoseconds(read_began.tv_nsec) - settled;
    const auto latest_s = floor<seconds>(latest);
    const auto no_later = [&](std::int64_t s, std::int64_t ns) {
        return s < latest_s.count() || (s == latest_s.count() && ns <= (latest - latest_s).count());
    };
    return no_later(stamp.modified_s, stamp.modified_ns) && no_later(stamp.changed_s, stamp.changed_ns);
}

bool read_is_japanese(const std::filesystem::path& language_file, LanguageFileRead& last,
                      std::chrono::nanoseconds settled) {
    auto file = open_regular_file(language_file);
    if (!file) {
        last = {};
        return false;
    }
    const auto stamp = stamp_of(file->second);
    if (last.stamp == stamp) return last.is_japanese;
    // A file changed too recently for its stamp to tell a later change is read again at the
    // next cycle instead of being remembered.
    timespec began{};
    clock_gettime(CLOCK_REALTIME_COARSE, &began);
    const bool is_japanese = scan_is_japanese(file->first.get());
    last = {has_settled(stamp, began, settled) ? std::optional(stamp) : std::nullopt, is_japanese};
    return is_japanese;
}

void watch_language_file(LanguageWatchState state, std::chrono::nanoseconds pause) {
    LanguageFileRead last;
    while (state.running->load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(pause);
        bool is_japanese = read_is_japanese(state.language_file, last);
        if (is_japanese == state.is_japanese) continue;
        // Recorded before the post, and kept when the post fails: the change is not sent again.
        state.is_japanese = is_japanese;
        MenuLanguageUpdate update{state.app, is_japanese};
        (void)state.app.post_to_main_thread(
            [update = std::move(update)]() mutable { apply_menu_language(std::move(update)); });
    }
}

void apply_menu_language(MenuLanguageUpdate update) { (void)build_app_menu(update.app, update.is_japanese); }

}  // namespace telva
