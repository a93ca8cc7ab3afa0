/*
 * Turns text dumps whose lines start with an offset back into bytes. The text is first cut into
 * lines and tokens that remember their position and the blanks before them. parse_dump then reads
 * all the offsets, and in a second pass the hex groups, using the next line's offset to know how
 * many bytes a line holds and gaps of two or more blanks to find the text column. starts_like_dump
 * applies the same tokens to the first line alone. Tokens are views into the caller's text, which
 * must outlive them.
 */
#include "hexdump.h"

#include <set>

namespace pcctl {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

namespace {

bool all_hex(std::string_view s) {
    for (char c : s) {
        if (hex_value(c) < 0) {
            return false;
        }
    }
    return !s.empty();
}

// A carriage return counts as a blank, so lines ending in CR LF leave no stray token at their end.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

struct Token {
    std::string_view text;
    size_t index;  // in the whole text
    size_t gap;    // blanks before it (a tab counts as two)
};

struct Line {
    size_t number;  // from 1
    size_t start;   // index of its first character in the whole text
    std::string_view text;
    std::vector<Token> tokens;
};

std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> out;
    size_t pos = 0;
    size_t number = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        // Dropped lines are counted too, so the number matches what an editor shows.
        ++number;
        Line l{number, pos, text.substr(pos, end - pos), {}};
        size_t i = 0;
        size_t gap = 0;
        while (i < l.text.size()) {
            if (blank(l.text[i])) {
                // Counting a tab as two lets a single tab set off the text column, which needs a
                // gap of at least two.
                gap += l.text[i] == '\t' ? 2 : 1;
                ++i;
                continue;
            }
            const size_t s = i;
            while (i < l.text.size() && !blank(l.text[i])) {
                ++i;
            }
            l.tokens.push_back(Token{l.text.substr(s, i - s), pos + s, gap});
            gap = 0;
        }
        // Blank lines and comments are dropped here, so each returned line has at least one token.
        // The callers rely on that when they use tokens[0] unchecked.
        if (!l.tokens.empty() && l.tokens[0].text[0] != '#') {
            out.push_back(std::move(l));
        }
        if (end == text.size()) {
            break;
        }
        pos = end + 1;
    }
    return out;
}

// An offset token: optional 0x, 4 to 8 hex digits, optional ':'.
bool offset_of(std::string_view t, uint64_t *value, bool *colon) {
    *colon = !t.empty() && t.back() == ':';
    if (*colon) {
        t.remove_suffix(1);
    }
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        t.remove_prefix(2);
    }
    // At least four digits are needed, so a byte pair such as "00" is not taken for an offset; at
    // most eight keep the value within 32 bits. On refusal *value is left alone, though *colon has
    // been set.
    if (t.size() < 4 || t.size() > 8 || !all_hex(t)) {
        return false;
    }
    uint64_t v = 0;
    for (char c : t) {
        v = v << 4 | static_cast<uint64_t>(hex_value(c));
    }
    *value = v;
    return true;
}

// `s` in double quotes. Built by appending: GCC 12 at -O3 raises a false -Wrestrict on
// "literal" + std::string(view) + "literal".
std::string quoted(std::string_view s) {
    std::string q;
    q.reserve(s.size() + 2);
    q += '"';
    q += s;
    q += '"';
    return q;
}

// Returns false in every case, and error may be null. Callers that return an optional ignore the
// result and return nullopt themselves.
bool bad(std::string *error, std::string_view text, size_t index, const std::string &what) {
    if (error != nullptr) {
        *error = position_of(text, index) + ": " + what;
    }
    return false;
}

}  // namespace

std::string position_of(std::string_view text, size_t index) {
    size_t line = 1;
    size_t col = 1;
    for (size_t i = 0; i < index && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(col);
}

bool starts_like_dump(std::string_view text) {
    const std::vector<Line> lines = lines_of(text);
    if (lines.empty()) {
        return false;
    }
    const Line &l = lines.front();
    uint64_t v = 0;
    bool colon = false;
    // Without a colon the gap must be wide, because "00000000 01020304" could just as well be
    // plain hex in groups. "0000  00 01" and "00000000: 0001" both pass.
    return offset_of(l.tokens[0].text, &v, &colon) && v == 0 &&
           (colon || l.tokens.size() == 1 || l.tokens[1].gap >= 2);
}

std::optional<Dump> parse_dump(std::string_view text, std::string *error) {
    const std::vector<Line> lines = lines_of(text);
    if (lines.empty()) {
        bad(error, text, 0, "no lines with an offset");
        return std::nullopt;
    }
    // The first pass fills these rows. They point into lines, which must not change while they are
    // in use; a star row has no offset of its own and holds 0.
    struct Parsed {
        const Line *line;
        uint64_t offset;
        bool star;
    };
    std::vector<Parsed> rows;
    bool colons = false;
    for (const Line &l : lines) {
        if (l.tokens.size() == 1 && l.tokens[0].text == "*") {
            // A star needs a line of bytes before it to repeat. This also ensures that the first
            // row is not a star, so the check of its offset below looks at a real one.
            if (rows.empty() || rows.back().star) {
                bad(error, text, l.tokens[0].index, "\"*\" does not follow a line of bytes");
                return std::nullopt;
            }
            rows.push_back(Parsed{&l, 0, true});
            continue;
        }
        uint64_t off = 0;
        bool colon = false;
        if (!offset_of(l.tokens[0].text, &off, &colon)) {
            bad(error, text, l.tokens[0].index,
                quoted(l.tokens[0].text) + " is not an offset (4 to 8 hex digits)");
            return std::nullopt;
        }
        colons = colons || colon;
        rows.push_back(Parsed{&l, off, false});
    }
    if (rows.front().offset != 0) {
        bad(error, text, rows.front().line->tokens[0].index, "the first offset is not 0");
        return std::nullopt;
    }

    Dump d;
    size_t width = 0;             // bytes of a whole line
    std::set<size_t> split_gaps;  // byte positions inside whole lines with a wide gap
    std::vector<uint8_t> previous;
    bool closing = false;
    // At the top of each turn d.bytes holds everything before the row, so its size is the offset
    // that the row must carry once the lines behind a star are filled in.
    for (size_t r = 0; r < rows.size(); ++r) {
        const Parsed &p = rows[r];
        if (p.star) {
            continue;
        }
        const Line &l = *p.line;
        if (closing) {
            bad(error, text, l.tokens[0].index, "a line follows the closing offset");
            return std::nullopt;
        }
        // Lines left out by od's "*": copies of the line before, up to this offset.
        if (r > 0 && rows[r - 1].star) {
            // With 16 bytes read, a star and then offset 0x40, the difference is 48, a multiple of
            // 16, and three copies are added below. previous.empty() is tested before the
            // remainder, which would otherwise divide by zero.
            if (p.offset < d.bytes.size() || previous.empty() ||
                (p.offset - d.bytes.size()) % previous.size() != 0) {
                bad(error, text, l.tokens[0].index,
                    "offset after \"*\" is not a whole number of lines on");
                return std::nullopt;
            }
            while (d.bytes.size() < p.offset) {
                d.bytes.insert(d.bytes.end(), previous.begin(), previous.end());
            }
        }
        if (p.offset != d.bytes.size()) {
            bad(error, text, l.tokens[0].index,
                "offset " + quoted(l.tokens[0].text) + " does not follow the " +
                    std::to_string(d.bytes.size()) + " bytes before it");
            return std::nullopt;
        }
        const bool last = r + 1 == rows.size();
        // An offset alone is accepted on the last row only. Its value needs no further test, as
        // the comparison above has already matched it against the bytes read.
        if (l.tokens.size() == 1) {
            if (!last) {
                bad(error, text, l.tokens[0].index, "a line with an offset and no bytes");
                return std::nullopt;
            }
            closing = true;  // od's closing line: the total
            continue;
        }
        // Bytes of this line: what the next offset says, or for the last line what the
        // hex groups before the text column give.
        size_t want = 0;
        if (!last) {
            const Parsed &next = rows[r + 1];
            if (next.star) {
                want = width;
            } else if (next.offset <= p.offset) {
                bad(error, text, next.line->tokens[0].index, "offsets do not increase");
                return std::nullopt;
            } else {
                want = static_cast<size_t>(next.offset - p.offset);
            }
        }
        std::vector<uint8_t> bytes;
        size_t t = 1;
        for (; t < l.tokens.size(); ++t) {
            const Token &tok = l.tokens[t];
            // A wide gap is either a split in the middle of the hex or the start of the text
            // column. In a whole line the byte count decides. The last line has no next offset, so
            // it goes by the splits seen earlier: if whole lines had a wide gap after 8 bytes, one
            // after 8 is inner, but one after 5 ends the bytes.
            if (!bytes.empty() && tok.gap >= 2) {
                const bool inner =
                    last ? split_gaps.count(bytes.size()) != 0 : (want == 0 || bytes.size() < want);
                if (!inner) {
                    break;  // the text column
                }
                if (!last) {
                    split_gaps.insert(bytes.size());
                }
            }
            // The line has its bytes but another token follows after a single blank. Stopping here
            // leaves t on that token, and the gap check after the loop reports it.
            if (!last && want != 0 && bytes.size() == want) {
                break;
            }
            if (!all_hex(tok.text) || tok.text.size() % 2 != 0 || tok.text.size() > 16) {
                // On the last line a split position may also be where the bytes end, so a token
                // that is not hex after a wide gap is taken as text there. In a whole line it
                // means that bytes are missing.
                if (!bytes.empty() && tok.gap >= 2) {
                    if (last) {
                        break;  // the text column
                    }
                    bad(error, text, tok.index,
                        "the line holds " + std::to_string(bytes.size()) +
                            " bytes, the next offset says " + std::to_string(want));
                    return std::nullopt;
                }
                bad(error, text, tok.index, quoted(tok.text) + " is not a group of hex bytes");
                return std::nullopt;
            }
            for (size_t k = 0; k < tok.text.size(); k += 2) {
                bytes.push_back(
                    static_cast<uint8_t>(hex_value(tok.text[k]) << 4 | hex_value(tok.text[k + 1])));
            }
            if (!last && want != 0 && bytes.size() > want) {
                bad(error, text, tok.index,
                    "the line holds more than the " + std::to_string(want) +
                        " bytes that the next offset leaves it");
                return std::nullopt;
            }
        }
        if (!last && want != 0 && bytes.size() != want) {
            // The error points at the end of the line, where the missing bytes would have stood.
            bad(error, text, l.start + l.text.size(),
                "the line holds " + std::to_string(bytes.size()) + " bytes, the next offset says " +
                    std::to_string(want));
            return std::nullopt;
        }
        if (!last && t < l.tokens.size() && l.tokens[t].gap < 2) {
            bad(error, text, l.tokens[t].index, "the text column is not set off by two blanks");
            return std::nullopt;
        }
        if (!last) {
            // The first whole line sets the width for the rest. A shorter line may still come just
            // before the closing offset: 20 bytes from od give a line of 16, a line of 4 and then
            // the total, 0x14, alone.
            if (width == 0) {
                width = bytes.size();
            } else if (bytes.size() != width && !(r + 1 < rows.size() && rows[r + 1].star) &&
                       !(r + 2 == rows.size() && rows[r + 1].line->tokens.size() == 1)) {
                bad(error, text, l.tokens[0].index,
                    "the line holds " + std::to_string(bytes.size()) + " bytes, the lines before " +
                        std::to_string(width));
                return std::nullopt;
            }
        } else if (width != 0 && bytes.size() > width) {
            bad(error, text, l.tokens[0].index,
                "the last line holds more bytes than a whole line (" + std::to_string(width) + ")");
            return std::nullopt;
        }
        d.bytes.insert(d.bytes.end(), bytes.begin(), bytes.end());
        // Kept for a star that may follow. The bytes are moved out, so this has to come after they
        // are appended to d.bytes. Copies made for a star do not count in d.lines.
        previous = std::move(bytes);
        ++d.lines;
    }
    // A colon on one line is enough for the first name, even when there is a closing offset.
    d.kind = colons ? "xxd dump" : closing ? "od dump" : "hex dump with offsets";
    return d;
}

}  // namespace pcctl
