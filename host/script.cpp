/*
 * Turns page script text into simple statements and event handlers. A lexer splits the text into
 * identifiers, decoded strings, numbers and single punctuation characters, skipping blanks, both
 * comment forms and the HTML comment markers. parse_script groups those tokens into statements,
 * ending each at a top-level semicolon, or at a line end that does not leave the statement open.
 * classify then accepts only "object.member = literal" or "object.member(literal, ...)",
 * optionally after "document.", "window." or "document.all."; every other statement is kept with
 * the reason it was skipped. parse_handlers and parse_event_attributes find handlers and parse
 * their bodies with the parameter names, so an argument naming a parameter becomes a reference
 * whose value comes with the event; format_value writes a Variant back as a literal.
 */
#include "host/script.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "host/text.h"
#include "platform/com/text.h"

namespace cam::host {
namespace {

using com::Variant;

// A bad token carries its reason in its text ("malformed number", "unterminated string"), and
// classify reports the first such token as the statement's reason.
enum class Tok { ident, string, number, punct, bad };

struct Token {
    Tok kind;
    std::string text;  // identifier, decoded string, number text or the punctuation character
    // Byte offset into the lexed text; parse_handlers uses it to cut a function body out of the
    // source.
    std::size_t at = 0;    // where it starts in the text
    std::size_t line = 0;  // 1-based
};

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

// Returns -1 for anything that is not a hex digit, so callers test ">= 0" both to stop a run of
// digits and to take a digit's value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Holds a view over the text, so the text must outlive the lexer; pos_ and line_ advance together,
// so every token knows its line.
class Lexer {
public:
    explicit Lexer(std::string_view text) : s_(text) {}

    std::size_t pos() const { return pos_; }
    std::size_t line() const { return line_; }
    bool at_end() const { return pos_ >= s_.size(); }

    // Skips blanks and comments; returns true when a line ended on the way.
    bool skip_space() {
        bool newline = false;
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            // Newlines are counted only here and inside block comments. Line comments stop just
            // before their '\n', so it is counted on the next pass and still reported as a line
            // end.
            if (c == '\n') {
                newline = true;
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (s_.compare(pos_, 2, "//") == 0 || s_.compare(pos_, 4, "<!--") == 0 ||
                       (at_line_start() && s_.compare(pos_, 3, "-->") == 0)) {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else if (s_.compare(pos_, 2, "/*") == 0) {
                std::size_t end = s_.find("*/", pos_ + 2);
                std::size_t stop = end == std::string_view::npos ? s_.size() : end + 2;
                for (; pos_ < stop; ++pos_) {
                    if (s_[pos_] == '\n') {
                        newline = true;
                        ++line_;
                    }
                }
            } else {
                break;
            }
        }
        return newline;
    }

    // Callers skip space and check at_end() first, because read() indexes the current character
    // without a bound check.
    Token next() {
        const std::size_t at = pos_, line = line_;
        Token t = read();
        t.at = at;
        t.line = line;
        return t;
    }

private:
    // Identifiers are read as long as possible. Any other character becomes a one-character
    // punctuation token, so "==" comes out as two "=" tokens.
    Token read() {
        char c = s_[pos_];
        if (is_ident_start(c)) {
            std::size_t start = pos_;
            while (pos_ < s_.size() && is_ident_char(s_[pos_])) ++pos_;
            return {Tok::ident, std::string(s_.substr(start, pos_ - start))};
        }
        // ".5" starts a number, while a lone "." is punctuation.
        if (is_digit(c) || (c == '.' && pos_ + 1 < s_.size() && is_digit(s_[pos_ + 1]))) return number();
        if (c == '"' || c == '\'') return string();
        ++pos_;
        return {Tok::punct, std::string(1, c)};
    }

    // Looks back over spaces, tabs and CRs, so "-->" counts as a comment when only blanks precede
    // it on its line.
    bool at_line_start() const {
        std::size_t i = pos_;
        while (i > 0 && (s_[i - 1] == ' ' || s_[i - 1] == '\t' || s_[i - 1] == '\r')) --i;
        return i == 0 || s_[i - 1] == '\n';
    }

    // A decimal literal takes any run of digits and dots, so "1.2.3" is a single token, which
    // number_value later rejects. The exponent takes an optional sign and digits.
    Token number() {
        std::size_t start = pos_;
        if (s_.compare(pos_, 2, "0x") == 0 || s_.compare(pos_, 2, "0X") == 0) {
            pos_ += 2;
            while (pos_ < s_.size() && hex_value(s_[pos_]) >= 0) ++pos_;
        } else {
            while (pos_ < s_.size() && (is_digit(s_[pos_]) || s_[pos_] == '.')) ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
                ++pos_;
                if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
                while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
            }
        }
        // A number running straight into letters ("12px") is not a literal.
        if (pos_ < s_.size() && is_ident_char(s_[pos_])) {
            while (pos_ < s_.size() && is_ident_char(s_[pos_])) ++pos_;
            // The trailing letters are consumed as well, so "12px" yields one bad token rather
            // than a number followed by an identifier.
            return {Tok::bad, "malformed number"};
        }
        return {Tok::number, std::string(s_.substr(start, pos_ - start))};
    }

    // A string ends at its own quote character. A raw line break, or the end of the text, makes it
    // a bad token. An unknown escape gives the character itself, so "\q" becomes "q".
    Token string() {
        char quote = s_[pos_++];
        std::string out;
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == quote) {
                ++pos_;
                return {Tok::string, std::move(out)};
            }
            if (c == '\n') break;
            ++pos_;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) break;
            char e = s_[pos_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'v': out += '\v'; break;
                case '0': out += '\0'; break;
                // The escaped newline is consumed here, so skip_space never sees it; it is counted
                // at this point instead.
                case '\n': ++line_; break;  // a line continued inside the string
                // Takes up to two hex digits: "\x4" gives char 4, and "\xg" gives char 0 followed
                // by a literal "g".
                case 'x': out += char(escape_digits(2)); break;
                case 'u': unicode_escape(out); break;
                default: out += e; break;
            }
        }
        return {Tok::bad, "unterminated string"};
    }

    // The value of up to `count` hex digits after an escape; a short run gives what it has.
    uint32_t escape_digits(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count && pos_ < s_.size() && hex_value(s_[pos_]) >= 0; ++i) {
            v = v * 16 + uint32_t(hex_value(s_[pos_++]));
        }
        return v;
    }

    void unicode_escape(std::string& out) {
        uint32_t unit = escape_digits(4);
        if (unit >= 0xD800 && unit <= 0xDBFF && s_.compare(pos_, 2, "\\u") == 0) {
            std::size_t save = pos_;
            pos_ += 2;
            uint32_t low = escape_digits(4);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                return;
            }
            pos_ = save;
        }
        append_utf8(out, unit);
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

// Hex and integer texts give a 32-bit integer when the value fits, and a double otherwise:
// "0xFFFFFFFF" becomes 4294967295.0. "3000000000" fails the int32 range and falls through to the
// double parse. Text that does not parse completely, such as "1.2.3", gives nullopt.
std::optional<Variant> number_value(const std::string& text, bool negative) {
    if (text.size() > 2 && (text[1] == 'x' || text[1] == 'X')) {
        uint64_t v = 0;
        auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), v, 16);
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        double d = negative ? -double(v) : double(v);
        if (d >= INT32_MIN && d <= INT32_MAX) return Variant(int32_t(d));
        return Variant(d);
    }
    bool integer = text.find_first_of(".eE") == std::string::npos;
    if (integer) {
        int64_t v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec == std::errc() && end == text.data() + text.size()) {
            // Negation happens on the int64 before the range check, so "-2147483648" still fits
            // int32.
            if (negative) v = -v;
            if (v >= INT32_MIN && v <= INT32_MAX) return Variant(int32_t(v));
        }
    }
    double d = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return Variant(negative ? -d : d);
}

// A literal at tokens[i], or one of the names in `params` (an empty value, its name in `ref`);
// advances i past it.
std::optional<Variant> literal(const std::vector<Token>& t, std::size_t& i, std::span<const std::string> params,
                               std::string& ref) {
    // Cleared first, so a value that is not a parameter name always has an empty ref slot; this
    // keeps refs parallel to args.
    ref.clear();
    if (i >= t.size()) return std::nullopt;
    // Parameter names match case-sensitively, unlike true and false.
    if (t[i].kind == Tok::ident && std::find(params.begin(), params.end(), t[i].text) != params.end()) {
        ref = t[i++].text;
        return std::optional<Variant>(std::in_place);  // its value comes with the event
    }
    if (t[i].kind == Tok::string) return Variant::from_utf8(t[i++].text);
    if (t[i].kind == Tok::ident && com::equal_ignoring_case(t[i].text, "true")) return ++i, Variant(true);
    if (t[i].kind == Tok::ident && com::equal_ignoring_case(t[i].text, "false")) return ++i, Variant(false);
    bool negative = false;
    std::size_t at = i;
    // A leading sign applies only to a number. "-x" or a lone "-" returns nullopt and leaves i
    // where it was.
    if (t[at].kind == Tok::punct && (t[at].text == "-" || t[at].text == "+")) {
        negative = t[at].text == "-";
        ++at;
    }
    if (at < t.size() && t[at].kind == Tok::number) {
        auto v = number_value(t[at].text, negative);
        // i moves past the sign and number only on success, so a failed parse leaves the caller
        // pointing at the offending token.
        if (v) i = at + 1;
        return v;
    }
    return std::nullopt;
}

bool is_punct(const std::vector<Token>& t, std::size_t i, char c) {
    return i < t.size() && t[i].kind == Tok::punct && t[i].text.size() == 1 && t[i].text[0] == c;
}

// Fills a call or assignment from the statement's tokens; false with `reason` set otherwise.
bool classify(const std::vector<Token>& t, Statement& st, std::span<const std::string> params) {
    for (const Token& tok : t) {
        if (tok.kind == Tok::bad) {
            st.reason = tok.text;
            return false;
        }
    }
    std::size_t i = 0;
    // Drops a "document." or "window." prefix, and "document.all." when a further "name." follows.
    // For example, "document.all.Player.play()" gives object Player and member play, while
    // "document.title = 1" keeps title as the object and then fails for lack of a member.
    if (t.size() > 2 && t[0].kind == Tok::ident && (t[0].text == "document" || t[0].text == "window") &&
        is_punct(t, 1, '.')) {
        i = 2;
        if (t[0].text == "document" && i + 2 < t.size() && t[i].kind == Tok::ident && t[i].text == "all" &&
            is_punct(t, i + 1, '.') && t[i + 2].kind == Tok::ident && is_punct(t, i + 3, '.')) {
            i += 2;
        }
    }
    // Only one member level is accepted: in "a.b.c()" the token after b is neither "=" nor "(", so
    // the statement is skipped.
    if (!(i + 3 <= t.size() && t[i].kind == Tok::ident && is_punct(t, i + 1, '.') && t[i + 2].kind == Tok::ident)) {
        st.reason = "not a call or an assignment on a control";
        return false;
    }
    st.object = t[i].text;
    st.member = t[i + 2].text;
    i += 3;
    if (is_punct(t, i, '=')) {
        ++i;
        std::string ref;
        auto v = literal(t, i, params, ref);
        if (!v) {
            st.reason = "the value is not a string, number or boolean literal";
            return false;
        }
        // The value must be the last token: "x.v = 1 + 2" is rejected as an expression.
        if (i != t.size()) {
            st.reason = "the value is an expression";
            return false;
        }
        st.kind = Statement::Kind::assign;
        st.args.push_back(std::move(*v));
        st.refs.push_back(std::move(ref));
        return true;
    }
    if (!is_punct(t, i, '(')) {
        st.reason = "not a call or an assignment on a control";
        return false;
    }
    ++i;
    if (!is_punct(t, i, ')')) {
        while (true) {
            std::string ref;
            auto v = literal(t, i, params, ref);
            if (!v) {
                st.reason = "an argument is not a string, number or boolean literal";
                return false;
            }
            // Checked before the push, so exactly kMaxScriptArgs arguments are accepted and one
            // more rejects the statement.
            if (st.args.size() >= kMaxScriptArgs) {
                st.reason = "more than " + std::to_string(kMaxScriptArgs) + " arguments";
                return false;
            }
            st.args.push_back(std::move(*v));
            st.refs.push_back(std::move(ref));
            if (is_punct(t, i, ',')) {
                ++i;
                continue;
            }
            break;
        }
    }
    // Anything after the closing parenthesis, as in "a.b(1).c", rejects the call.
    if (!is_punct(t, i, ')') || i + 1 != t.size()) {
        st.reason = "the call is part of an expression";
        return false;
    }
    st.kind = Statement::Kind::call;
    return true;
}

// Trims blanks. Longer text is cut to kMaxStatementText bytes plus "...".
std::string cut_text(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(" \t\r\n");
    text = text.substr(first, last - first + 1);
    if (text.size() <= kMaxStatementText) return std::string(text);
    std::string out(text.substr(0, kMaxStatementText));
    while (!out.empty() && (uint8_t(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && uint8_t(out.back()) >= 0xC0) out.pop_back();
    return out + "...";
}

}  // namespace

std::vector<Statement> parse_script(std::string_view text, std::span<const std::string> params) {
    std::vector<Statement> out;
    Lexer lex(text);
    while (true) {
        lex.skip_space();
        if (lex.at_end()) break;
        Statement st;
        // The statement's line is that of its first token, because skip_space has already moved
        // past the blank lines before it.
        st.line = lex.line();
        std::size_t start = lex.pos();
        std::vector<Token> tokens;
        // Brackets are counted together with parentheses, so a line end or ";" inside either does
        // not end the statement.
        int parens = 0, braces = 0;
        bool had_braces = false;
        while (true) {
            bool newline = lex.skip_space();
            if (lex.at_end()) break;
            // A line ends the statement unless it is plainly unfinished.
            if (newline && parens <= 0 && braces <= 0 && !tokens.empty()) {
                const Token& last = tokens.back();
                bool open_end = last.kind == Tok::punct && (last.text == "=" || last.text == "," ||
                                                            last.text == "." || last.text == "(" || last.text == "+");
                if (!open_end) break;
            }
            Token tok = lex.next();
            if (tok.kind == Tok::punct) {
                char c = tok.text[0];
                if (c == ';' && parens <= 0 && braces <= 0) break;
                if (c == '(' || c == '[') ++parens;
                if (c == ')' || c == ']') --parens;
                if (c == '{') ++braces, had_braces = true;
                if (c == '}') --braces;
            }
            // Only the tokens of a statement that may still be simple are kept.
            if (tokens.size() < 4 + 2 * kMaxScriptArgs + 2) tokens.push_back(std::move(tok));
            // A statement with braces ends once they close, so "if (x) { ... }" needs no
            // semicolon.
            if (had_braces && braces <= 0 && parens <= 0) break;
        }
        st.text = cut_text(text.substr(start, lex.pos() - start));
        // A lone ";" produces no statement.
        if (st.text.empty() || st.text == ";") continue;
        if (st.text.back() == ';') st.text.pop_back();
        if (had_braces) {
            st.reason = "a block";
        } else if (tokens.size() >= 4 + 2 * kMaxScriptArgs + 2) {
            st.reason = "too long for a simple statement";
        } else {
            classify(tokens, st, params);
        }
        // classify sets a reason whenever it fails, so only statements that never reached classify
        // can get here with an empty reason.
        if (st.kind == Statement::Kind::skipped && st.reason.empty()) st.reason = "not a simple statement";
        out.push_back(std::move(st));
    }
    return out;
}

namespace {

bool is_punct_token(const std::optional<Token>& t, char c) {
    return t && t->kind == Tok::punct && t->text.size() == 1 && t->text[0] == c;
}

// The tokens of a text one at a time; nullopt at its end.
class TokenStream {
public:
    explicit TokenStream(std::string_view text) : lex_(text) {}
    std::optional<Token> next() {
        lex_.skip_space();
        if (lex_.at_end()) return std::nullopt;
        return lex_.next();
    }

private:
    Lexer lex_;
};

// "(a, b)" from the token after the name: fills params; false when it is not a parameter list.
// On return `t` is the token after ")" (or the one that broke the list).
bool parameter_list(TokenStream& in, std::optional<Token>& t, std::vector<std::string>& params) {
    if (!is_punct_token(t, '(')) return false;
    t = in.next();
    if (is_punct_token(t, ')')) {
        t = in.next();
        return true;
    }
    while (t && t->kind == Tok::ident && params.size() < kMaxScriptArgs) {
        params.push_back(t->text);
        t = in.next();
        if (is_punct_token(t, ')')) {
            t = in.next();
            return true;
        }
        if (!is_punct_token(t, ',')) return false;
        t = in.next();
    }
    return false;
}

std::string trimmed(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

}  // namespace

// The event text must be an identifier, optionally followed by a parameter list and nothing else.
// "Click(x, y)" gives event Click with params x and y. An empty object or event text gives
// nullopt.
std::optional<EventHandler> parse_event_attributes(std::string_view object, std::string_view event,
                                                   std::string_view text) {
    EventHandler h;
    h.object = trimmed(object);
    TokenStream in(event);
    std::optional<Token> t = in.next();
    if (h.object.empty() || !t || t->kind != Tok::ident) return std::nullopt;
    h.event = t->text;
    t = in.next();
    if (t && !parameter_list(in, t, h.params)) return std::nullopt;
    if (t) return std::nullopt;  // something after the list
    h.body = parse_script(text, h.params);
    // The body is the attribute's own text, so its statements already count lines from 1.
    h.line = 1;
    return h;
}

std::vector<EventHandler> parse_handlers(std::string_view text) {
    std::vector<EventHandler> out;
    TokenStream in(text);
    // Braces inside strings or comments never reach here as tokens, so they do not disturb the
    // depth.
    int depth = 0;  // only functions at the top level are handlers
    std::optional<Token> t = in.next();
    while (t) {
        if (is_punct_token(t, '{') || is_punct_token(t, '}')) {
            depth = t->text == "{" ? depth + 1 : std::max(0, depth - 1);
            t = in.next();
            continue;
        }
        if (depth != 0 || t->kind != Tok::ident || t->text != "function") {
            t = in.next();
            continue;
        }
        // function NAME (or OBJECT::EVENT) (params) { body }; a token that breaks the form is
        // looked at again from the top.
        EventHandler h;
        t = in.next();
        if (!t || t->kind != Tok::ident) continue;
        const std::string name = t->text;
        t = in.next();
        // The "Player::Click" form names the object and event directly.
        if (is_punct_token(t, ':')) {
            t = in.next();
            if (!is_punct_token(t, ':')) continue;
            t = in.next();
            if (!t || t->kind != Tok::ident) continue;
            h.object = name;
            h.event = t->text;
            t = in.next();
        } else if (std::size_t cut = name.rfind('_'); cut != std::string::npos && cut > 0 && cut + 1 < name.size()) {
            h.object = name.substr(0, cut);
            h.event = name.substr(cut + 1);
        }
        if (!parameter_list(in, t, h.params) || !is_punct_token(t, '{')) continue;
        // The body text starts just after the opening brace's byte offset.
        const std::size_t start = t->at + 1;
        h.line = t->line;
        // Matches nested braces, so the body ends at the brace that closes the function; braces
        // inside it never change the top-level depth.
        int inner = 1;
        while ((t = in.next())) {
            if (is_punct_token(t, '{')) ++inner;
            if (is_punct_token(t, '}') && --inner == 0) break;
        }
        if (!t) break;  // the body never closes
        // Functions without an object, and handlers beyond kMaxHandlers, are passed over with
        // their bodies skipped.
        if (!h.object.empty() && out.size() < kMaxHandlers) {
            // The body is parsed on its own, so its statement lines count from 1 at the opening
            // brace's line, which h.line records.
            h.body = parse_script(text.substr(start, t->at - start), h.params);
            out.push_back(std::move(h));
        }
        t = in.next();
    }
    return out;
}

std::string format_value(const com::Variant& value) {
    switch (value.type()) {
        // An empty value, such as a parameter the event did not supply, prints as nothing.
        case com::VT_EMPTY: return {};
        case com::VT_I2: return std::to_string(value.i2());
        case com::VT_I4: return std::to_string(value.i4());
        case com::VT_UI4: return std::to_string(value.ui4());
        case com::VT_BOOL: return value.boolean() ? "true" : "false";
        case com::VT_R8: {
            char buf[40];
            // Fifteen significant digits: 0.1 prints as "0.1" and 1e21 as "1e+21".
            std::snprintf(buf, sizeof buf, "%.15g", value.r8());
            return buf;
        }
        case com::VT_BSTR: {
            std::string text = value.to_utf8();
            std::string out = "\"";
            for (char c : text) {
                switch (c) {
                    case '"': out += "\\\""; break;
                    case '\\': out += "\\\\"; break;
                    case '\n': out += "\\n"; break;
                    case '\r': out += "\\r"; break;
                    case '\t': out += "\\t"; break;
                    default:
                        // Other control bytes are written as "\xNN", so char 7 gives "\x07". Bytes
                        // of 0x80 and above pass through unchanged, so UTF-8 text stays readable.
                        if (uint8_t(c) < 0x20 || c == 0x7F) {
                            char buf[8];
                            std::snprintf(buf, sizeof buf, "\\x%02X", unsigned(uint8_t(c)));
                            out += buf;
                        } else {
                            out += c;
                        }
                }
            }
            return out + "\"";
        }
        // Any other variant type prints as "?".
        default: return "?";
    }
}

}  // namespace cam::host
