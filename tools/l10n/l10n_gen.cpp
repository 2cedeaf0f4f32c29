// tarnvale-l10n-gen: reads the member list and one text file per locale and writes the C++
// text tables and accessor class of the App.
//
//   tarnvale-l10n-gen --members FILE --texts DIR --header OUT.h --source OUT.cpp
//                     [--report OUT.txt] [--strict]
//
// Members file, one declaration a line ('#' starts a comment):
//   locale <code> [<parent>]         locales in table order; the first is the reference
//   text <name>                      fixed text
//   contact <name>                   fixed text; the caller's contact address is appended
//   plural <name> unit|counted       forms chosen by count; "counted" forms carry {n}
//   format <name> <arg>:int|text...  text with placeholders, in this argument order
//
// Text file DIR/<code>.json: an object from member name to its text; a plural member maps to
// an object of forms ("=0", "=1", "=2" for exact counts, then the plural categories "zero",
// "one", "two", "few", "many", "other"). Keys starting with "@" are notes and ignored.
//
// Always fatal: unreadable or malformed files, unknown members, wrong kinds, placeholders that
// are lost, repeated, reordered or unknown, and any member missing from the reference locale or
// a missing plural or parametrised member. A missing plain text elsewhere is reported (it falls
// back at run time); --strict makes it fatal too.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

enum class Kind { Text, Contact, Plural, Format };

struct Arg {
    std::string name;
    bool isInt = false;
};

struct Member {
    std::string name;
    Kind kind = Kind::Text;
    bool counted = false;  // plural: forms carry {n}
    std::vector<Arg> args; // format
    int index = 0;         // index within its kind
    int line = 0;
};

struct Locale {
    std::string code;
    std::string parent;
};

// One literal piece (arg < 0) or one placeholder.
struct Piece {
    int arg = -1;
    std::string text;
};
using Pattern = std::vector<Piece>;

const char *const kFormKeys[] = {"=0", "=1", "=2", "zero", "one", "two", "few", "many", "other"};
constexpr int kFormCount = 9;
constexpr int kFirstCategory = 3;

struct LocaleTexts {
    std::map<int, std::string> texts;                           // text and contact, by index
    std::map<int, std::vector<std::optional<Pattern>>> plurals; // by index, 9 forms
    std::map<int, Pattern> formats;
};

int g_errors = 0;

void error(const std::string &where, const std::string &message)
{
    ++g_errors;
    std::cerr << "l10n: error: " << where << ": " << message << "\n";
}

bool isIdentifier(const std::string &s)
{
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0]))))
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Names that would clash with C++ or with what QObject and QML already define.
bool isReserved(const std::string &s)
{
    static const std::set<std::string> reserved = {"alignas",      "alignof",
                                                   "and",          "asm",
                                                   "auto",         "bool",
                                                   "break",        "case",
                                                   "catch",        "char",
                                                   "class",        "const",
                                                   "constexpr",    "continue",
                                                   "default",      "delete",
                                                   "do",           "double",
                                                   "else",         "enum",
                                                   "explicit",     "export",
                                                   "extern",       "false",
                                                   "float",        "for",
                                                   "friend",       "goto",
                                                   "if",           "inline",
                                                   "int",          "long",
                                                   "mutable",      "namespace",
                                                   "new",          "not",
                                                   "operator",     "or",
                                                   "private",      "protected",
                                                   "public",       "register",
                                                   "return",       "short",
                                                   "signed",       "sizeof",
                                                   "static",       "struct",
                                                   "switch",       "template",
                                                   "this",         "throw",
                                                   "true",         "try",
                                                   "typedef",      "typeid",
                                                   "typename",     "union",
                                                   "unsigned",     "using",
                                                   "virtual",      "void",
                                                   "volatile",     "while",
                                                   "objectName",   "parent",
                                                   "children",     "destroyed",
                                                   "deleteLater",  "metaObject",
                                                   "event",        "setParent",
                                                   "blockSignals", "thread",
                                                   "property",     "setProperty",
                                                   "tr",           "localeName",
                                                   "localeCode",   "text",
                                                   "contact",      "plural",
                                                   "format",       "errorTexts",
                                                   "function",     "var",
                                                   "let",          "null",
                                                   "undefined",    "apply",
                                                   "call",         "bind",
                                                   "toString",     "valueOf",
                                                   "in",           "of",
                                                   "instanceof",   "typeof",
                                                   "with",         "yield",
                                                   "await",        "import",
                                                   "super",        "connect",
                                                   "disconnect",   "sender",
                                                   "receivers",    "signalsBlocked",
                                                   "inherits",     "dumpObjectInfo"};
    return reserved.count(s) > 0;
}

// Splits a text at its {name} placeholders; anything else stays literal.
std::vector<std::pair<bool, std::string>> scan(const std::string &s)
{
    std::vector<std::pair<bool, std::string>> out; // (isPlaceholder, text)
    std::string literal;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '{') {
            size_t j = i + 1;
            while (j < s.size() && std::isalnum(static_cast<unsigned char>(s[j])))
                ++j;
            if (j < s.size() && s[j] == '}' && j > i + 1 && std::isalpha(static_cast<unsigned char>(s[i + 1]))) {
                if (!literal.empty())
                    out.emplace_back(false, std::move(literal));
                literal.clear();
                out.emplace_back(true, s.substr(i + 1, j - i - 1));
                i = j;
                continue;
            }
        }
        literal += s[i];
    }
    if (!literal.empty())
        out.emplace_back(false, std::move(literal));
    return out;
}

// Parses a text against the expected placeholder names: each exactly once, in order.
std::optional<Pattern> parsePattern(const std::string &where, const std::string &member, const std::string &s,
                                    const std::vector<std::string> &expected, bool exactlyOnce)
{
    Pattern pattern;
    std::vector<std::string> seen;
    bool ok = true;
    for (auto &[isPlaceholder, part] : scan(s)) {
        if (!isPlaceholder) {
            pattern.push_back({-1, part});
            continue;
        }
        auto it = std::find(expected.begin(), expected.end(), part);
        if (it == expected.end()) {
            error(where, "member '" + member + "' has an unknown placeholder {" + part + "}");
            ok = false;
            continue;
        }
        if (std::find(seen.begin(), seen.end(), part) != seen.end()) {
            error(where, "member '" + member + "' repeats the placeholder {" + part + "}");
            ok = false;
            continue;
        }
        seen.push_back(part);
        pattern.push_back({static_cast<int>(it - expected.begin()), {}});
    }
    if (!ok)
        return std::nullopt;
    for (const auto &name : expected) {
        if (exactlyOnce && std::find(seen.begin(), seen.end(), name) == seen.end()) {
            error(where, "member '" + member + "' loses the placeholder {" + name + "}");
            ok = false;
        }
    }
    if (ok && exactlyOnce && seen != expected) {
        std::string order;
        for (const auto &n : expected)
            order += (order.empty() ? "{" : ", {") + n + "}";
        error(where, "member '" + member + "' reorders its placeholders (expected " + order + ")");
        ok = false;
    }
    if (!ok)
        return std::nullopt;
    return pattern;
}

std::string cString(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '?':
            out += "\\?";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string identifierFor(const std::string &code)
{
    std::string out;
    for (char c : code)
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

bool readMembers(const std::string &path, std::vector<Locale> &locales, std::vector<Member> &members)
{
    std::ifstream in(path);
    if (!in) {
        error(path, "cannot be read");
        return false;
    }
    std::set<std::string> names;
    std::set<std::string> codes;
    int counts[4] = {0, 0, 0, 0};
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;)
            w.push_back(s);
        if (w.empty())
            continue;
        const std::string where = path + ":" + std::to_string(lineNo);
        if (w[0] == "locale") {
            if (w.size() < 2 || w.size() > 3) {
                error(where, "expected: locale <code> [<parent>]");
                continue;
            }
            Locale loc{w[1], w.size() == 3 ? w[2] : std::string()};
            if (!codes.insert(loc.code).second)
                error(where, "locale '" + loc.code + "' declared twice");
            if (!loc.parent.empty() && !codes.count(loc.parent))
                error(where, "parent locale '" + loc.parent + "' must be declared before '" + loc.code + "'");
            locales.push_back(loc);
            continue;
        }
        Member m;
        m.line = lineNo;
        if (w[0] == "text" || w[0] == "contact") {
            if (w.size() != 2) {
                error(where, "expected: " + w[0] + " <name>");
                continue;
            }
            m.kind = w[0] == "text" ? Kind::Text : Kind::Contact;
        } else if (w[0] == "plural") {
            if (w.size() != 3 || (w[2] != "unit" && w[2] != "counted")) {
                error(where, "expected: plural <name> unit|counted");
                continue;
            }
            m.kind = Kind::Plural;
            m.counted = w[2] == "counted";
        } else if (w[0] == "format") {
            if (w.size() < 3) {
                error(where, "expected: format <name> <arg>:int|text ...");
                continue;
            }
            m.kind = Kind::Format;
            for (size_t i = 2; i < w.size(); ++i) {
                auto colon = w[i].find(':');
                Arg a;
                a.name = w[i].substr(0, colon);
                std::string type = colon == std::string::npos ? "" : w[i].substr(colon + 1);
                if (!isIdentifier(a.name) || (type != "int" && type != "text")) {
                    error(where, "bad argument '" + w[i] + "' (expected name:int or name:text)");
                    continue;
                }
                a.isInt = type == "int";
                for (const auto &other : m.args)
                    if (other.name == a.name)
                        error(where, "argument '" + a.name + "' declared twice");
                m.args.push_back(a);
            }
        } else {
            error(where, "unknown declaration '" + w[0] + "'");
            continue;
        }
        m.name = w[1];
        if (!isIdentifier(m.name) || !std::islower(static_cast<unsigned char>(m.name[0]))) {
            error(where, "member name '" + m.name + "' must be lowerCamelCase letters and digits");
            continue;
        }
        if (isReserved(m.name)) {
            error(where, "member name '" + m.name + "' is reserved");
            continue;
        }
        if (!names.insert(m.name).second) {
            error(where, "member '" + m.name + "' declared twice");
            continue;
        }
        const int kindSlot = m.kind == Kind::Contact ? 0 : static_cast<int>(m.kind);
        m.index = counts[kindSlot]++;
        members.push_back(m);
    }
    if (locales.empty())
        error(path, "declares no locale");
    return g_errors == 0;
}

std::optional<Json> readJson(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error(path, "cannot be read");
        return std::nullopt;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    // Duplicate keys would silently hide one of two wordings.
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    Json::parser_callback_t cb = [&](int, Json::parse_event_t event, Json &parsed) {
        if (event == Json::parse_event_t::object_start)
            keys.emplace_back();
        else if (event == Json::parse_event_t::object_end && !keys.empty())
            keys.pop_back();
        else if (event == Json::parse_event_t::key && !keys.empty()) {
            const std::string k = parsed.get<std::string>();
            if (!keys.back().insert(k).second) {
                error(path, "key '" + k + "' appears twice");
                duplicate = true;
            }
        }
        return true;
    };
    try {
        Json j = Json::parse(buffer.str(), cb);
        if (duplicate)
            return std::nullopt;
        if (!j.is_object()) {
            error(path, "must hold one JSON object");
            return std::nullopt;
        }
        return j;
    } catch (const std::exception &e) {
        error(path, std::string("is not valid JSON: ") + e.what());
        return std::nullopt;
    }
}

LocaleTexts readLocale(const std::string &path, const std::vector<Member> &members)
{
    LocaleTexts out;
    auto json = readJson(path);
    if (!json)
        return out;
    std::map<std::string, const Member *> byName;
    for (const auto &m : members)
        byName[m.name] = &m;
    for (auto it = json->begin(); it != json->end(); ++it) {
        const std::string &key = it.key();
        if (!key.empty() && key[0] == '@')
            continue;
        auto found = byName.find(key);
        if (found == byName.end()) {
            error(path, "unknown member '" + key + "'");
            continue;
        }
        const Member &m = *found->second;
        const Json &value = it.value();
        if (m.kind == Kind::Plural) {
            if (!value.is_object()) {
                error(path, "member '" + key + "' must be an object of plural forms");
                continue;
            }
            std::vector<std::optional<Pattern>> forms(kFormCount);
            bool ok = true;
            for (auto f = value.begin(); f != value.end(); ++f) {
                const auto *slot = std::find(std::begin(kFormKeys), std::end(kFormKeys), f.key());
                if (slot == std::end(kFormKeys)) {
                    error(path, "member '" + key + "' has an unknown plural form '" + f.key() + "'");
                    ok = false;
                    continue;
                }
                if (!f.value().is_string()) {
                    error(path, "form '" + f.key() + "' of member '" + key + "' must be a text");
                    ok = false;
                    continue;
                }
                const int index = static_cast<int>(slot - std::begin(kFormKeys));
                const std::string form = key + "[" + f.key() + "]";
                const std::string s = f.value().get<std::string>();
                // Unit words never carry the number. A counted form chosen by category must
                // carry it: a fixed text spelling one count belongs to an exact form only.
                std::vector<std::string> expected;
                if (m.counted)
                    expected.push_back("n");
                const bool mustCarry = m.counted && index >= kFirstCategory;
                auto p = parsePattern(path, form, s, expected, mustCarry);
                if (!p) {
                    ok = false;
                    continue;
                }
                forms[index] = std::move(*p);
            }
            if (!forms[kFormCount - 1]) {
                error(path, "member '" + key + "' has no 'other' form");
                ok = false;
            }
            if (ok)
                out.plurals[m.index] = std::move(forms);
            continue;
        }
        if (!value.is_string()) {
            error(path, "member '" + key + "' must be a text");
            continue;
        }
        const std::string s = value.get<std::string>();
        if (m.kind == Kind::Format) {
            std::vector<std::string> expected;
            for (const auto &a : m.args)
                expected.push_back(a.name);
            if (auto p = parsePattern(path, key, s, expected, true))
                out.formats[m.index] = std::move(*p);
            continue;
        }
        if (parsePattern(path, key, s, {}, false))
            out.texts[m.index] = s;
    }
    return out;
}

std::string patternCode(const Pattern &p, const std::string &name, std::ostringstream &decls)
{
    if (p.empty())
        return "{nullptr, 0}";
    decls << "constexpr Piece " << name << "[] = {";
    for (size_t i = 0; i < p.size(); ++i)
        decls << (i ? ", " : "") << "{" << p[i].arg << ", " << (p[i].arg < 0 ? cString(p[i].text) : "nullptr") << "}";
    decls << "};\n";
    return "{" + name + ", " + std::to_string(p.size()) + "}";
}

const char *kAbsent = "{nullptr, -1}";

std::string accessorSignature(const Member &m, bool withClass)
{
    std::string s = "QString ";
    if (withClass)
        s += "AppTextMembers::";
    s += m.name + "(";
    if (m.kind == Kind::Contact)
        s += "const QString &address";
    else if (m.kind == Kind::Plural)
        s += "qint64 count";
    else if (m.kind == Kind::Format)
        for (size_t i = 0; i < m.args.size(); ++i)
            s += std::string(i ? ", " : "") + (m.args[i].isInt ? "qint64 " : "const QString &") + m.args[i].name;
    return s + ") const";
}

bool writeIfChanged(const std::string &path, const std::string &content)
{
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::stringstream old;
            old << in.rdbuf();
            if (old.str() == content)
                return true;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        error(path, "cannot be written");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string membersPath, textsDir, headerPath, sourcePath, reportPath;
    bool strict = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&](std::string &dst) {
            if (i + 1 >= argc) {
                std::cerr << "l10n: " << a << " needs a value\n";
                std::exit(2);
            }
            dst = argv[++i];
        };
        if (a == "--members")
            next(membersPath);
        else if (a == "--texts")
            next(textsDir);
        else if (a == "--header")
            next(headerPath);
        else if (a == "--source")
            next(sourcePath);
        else if (a == "--report")
            next(reportPath);
        else if (a == "--strict")
            strict = true;
        else {
            std::cerr << "l10n: unknown option " << a << "\n";
            return 2;
        }
    }
    if (membersPath.empty() || textsDir.empty() || headerPath.empty() || sourcePath.empty()) {
        std::cerr << "usage: tarnvale-l10n-gen --members FILE --texts DIR --header OUT.h --source OUT.cpp"
                     " [--report OUT.txt] [--strict]\n";
        return 2;
    }

    std::vector<Locale> locales;
    std::vector<Member> members;
    if (!readMembers(membersPath, locales, members))
        return 1;

    std::vector<LocaleTexts> texts;
    for (const auto &loc : locales)
        texts.push_back(readLocale(textsDir + "/" + loc.code + ".json", members));
    if (g_errors)
        return 1;

    // Completeness: what a locale lacks after its parent chain has been consulted.
    std::map<std::string, int> indexOf;
    for (size_t i = 0; i < locales.size(); ++i)
        indexOf[locales[i].code] = static_cast<int>(i);
    auto has = [&](size_t li, const Member &m) {
        for (int l = static_cast<int>(li); l >= 0;) {
            const LocaleTexts &t = texts[l];
            const bool found = m.kind == Kind::Plural ? t.plurals.count(m.index)
                : m.kind == Kind::Format              ? t.formats.count(m.index)
                                                      : t.texts.count(m.index);
            if (found)
                return true;
            l = locales[l].parent.empty() ? -1 : indexOf[locales[l].parent];
        }
        return false;
    };
    std::ostringstream report;
    report << "# Plain texts that each locale does not carry yet (shown in " << locales.front().code << " until translated)\n";
    int missingPlain = 0, localesMissing = 0;
    for (size_t li = 0; li < locales.size(); ++li) {
        std::vector<std::string> missing;
        for (const auto &m : members) {
            if (has(li, m))
                continue;
            const bool plain = m.kind == Kind::Text || m.kind == Kind::Contact;
            const std::string where = textsDir + "/" + locales[li].code + ".json";
            if (li == 0 || !plain)
                error(where, "locale '" + locales[li].code + "' misses member '" + m.name + "'");
            else
                missing.push_back(m.name);
        }
        report << locales[li].code << ": " << missing.size() << " missing\n";
        for (const auto &n : missing)
            report << "  " << n << "\n";
        if (!missing.empty()) {
            ++localesMissing;
            missingPlain += static_cast<int>(missing.size());
            if (strict) {
                const size_t shown = std::min<size_t>(missing.size(), 20);
                for (size_t k = 0; k < shown; ++k)
                    error(textsDir + "/" + locales[li].code + ".json",
                          "locale '" + locales[li].code + "' misses member '" + missing[k] + "'");
                if (missing.size() > shown)
                    error(textsDir + "/" + locales[li].code + ".json",
                          "... and " + std::to_string(missing.size() - shown) + " more members");
            }
        }
    }
    if (!reportPath.empty())
        writeIfChanged(reportPath, report.str());
    if (g_errors)
        return 1;
    if (missingPlain > 0)
        std::cerr << "l10n: warning: " << localesMissing << " locales miss " << missingPlain
                  << " plain texts in all (they fall back at run time)"
                  << (reportPath.empty() ? std::string() : "; see " + reportPath) << "\n";

    int nText = 0, nPlural = 0, nFormat = 0;
    for (const auto &m : members) {
        if (m.kind == Kind::Plural)
            ++nPlural;
        else if (m.kind == Kind::Format)
            ++nFormat;
        else
            ++nText;
    }

    // Header: the accessor class, one property or invokable per member.
    std::ostringstream h;
    h << "// Generated by tarnvale-l10n-gen from the text files of app/l10n. Do not edit.\n"
         "#pragma once\n#include <QString>\n\n#include \"l10n/text_catalog.h\"\n\n"
         "namespace tv {\n\nnamespace l10n {\n"
      << "inline constexpr int kTextCount = " << nText << ";\n"
      << "inline constexpr int kPluralCount = " << nPlural << ";\n"
      << "inline constexpr int kFormatCount = " << nFormat << ";\n"
      << "inline constexpr int kLocaleCount = " << locales.size() << ";\n} // namespace l10n\n\n"
      << "// Every text of the App: a property per fixed text, an invokable per text that takes\n"
         "// values. The locale is chosen when the object is made.\n"
         "class AppTextMembers : public TextCatalog {\n    Q_OBJECT\n";
    for (const auto &m : members)
        if (m.kind == Kind::Text)
            h << "    Q_PROPERTY(QString " << m.name << " READ " << m.name << " CONSTANT FINAL)\n";
    h << "\npublic:\n    explicit AppTextMembers(const l10n::LocaleTable &table, QObject *parent = nullptr)\n"
         "        : TextCatalog(table, parent) {}\n\n";
    for (const auto &m : members) {
        h << "    " << (m.kind == Kind::Text ? "" : "Q_INVOKABLE ") << accessorSignature(m, false) << ";\n";
    }
    h << "};\n\n} // namespace tv\n";

    // Source: the tables and the accessors.
    std::ostringstream decls, c;
    c << "// Generated by tarnvale-l10n-gen from the text files of app/l10n. Do not edit.\n"
         "#include \"l10n/app_text_members.h\"\n\nnamespace tv {\nnamespace l10n {\nnamespace {\n\n";
    std::vector<std::string> tableDefs;
    for (size_t li = 0; li < locales.size(); ++li) {
        const std::string id = identifierFor(locales[li].code);
        const LocaleTexts &t = texts[li];
        std::ostringstream body;
        body << "const char *const kTexts_" << id << "[" << std::max(nText, 1) << "] = {\n";
        for (const auto &m : members)
            if (m.kind == Kind::Text || m.kind == Kind::Contact) {
                auto it = t.texts.find(m.index);
                body << "    " << (it == t.texts.end() ? std::string("nullptr") : cString(it->second)) << ",  // " << m.name
                     << "\n";
            }
        body << "};\n";
        body << "const PluralTexts kPlurals_" << id << "[" << std::max(nPlural, 1) << "] = {\n";
        for (const auto &m : members)
            if (m.kind == Kind::Plural) {
                auto it = t.plurals.find(m.index);
                body << "    {{";
                for (int f = 0; f < kFormCount; ++f) {
                    std::string code = kAbsent;
                    if (it != t.plurals.end() && it->second[f])
                        code = patternCode(*it->second[f], "kP_" + id + "_" + m.name + "_" + std::to_string(f), decls);
                    body << (f ? ", " : "") << code;
                }
                body << "}},  // " << m.name << "\n";
            }
        body << "};\n";
        body << "const Pattern kFormats_" << id << "[" << std::max(nFormat, 1) << "] = {\n";
        for (const auto &m : members)
            if (m.kind == Kind::Format) {
                auto it = t.formats.find(m.index);
                body << "    "
                     << (it == t.formats.end() ? std::string(kAbsent) : patternCode(it->second, "kF_" + id + "_" + m.name, decls))
                     << ",  // " << m.name << "\n";
            }
        body << "};\n\n";
        tableDefs.push_back(body.str());
    }
    c << decls.str() << "\n";
    for (const auto &d : tableDefs)
        c << d;
    for (size_t li = 0; li < locales.size(); ++li) {
        const std::string id = identifierFor(locales[li].code);
        c << "extern const LocaleTable kTable_" << id << ";\n";
    }
    c << "\n} // namespace\n\nnamespace {\n";
    for (size_t li = 0; li < locales.size(); ++li) {
        const std::string id = identifierFor(locales[li].code);
        const std::string parent = locales[li].parent.empty() ? "nullptr" : "&kTable_" + identifierFor(locales[li].parent);
        // A child locale follows its parent's plural rules (zh_SG reads as zh).
        std::string pluralLanguage = locales[li].code;
        for (std::string p = locales[li].parent; !p.empty(); p = locales[indexOf[p]].parent)
            pluralLanguage = p;
        c << "const LocaleTable kTable_" << id << " = {" << cString(locales[li].code) << ", " << cString(pluralLanguage) << ", "
          << parent << ", kTexts_" << id << ", kPlurals_" << id << ", kFormats_" << id << "};\n";
    }
    c << "} // namespace\n\nconst LocaleTable *const kLocaleTables[] = {";
    for (size_t li = 0; li < locales.size(); ++li)
        c << (li ? ", " : "") << "&kTable_" << identifierFor(locales[li].code);
    c << "};\nconst int kLocaleTableCount = " << locales.size() << ";\n\nconst MemberInfo kMembers[] = {\n";
    for (const auto &m : members) {
        const char *kind = m.kind == Kind::Text ? "MemberKind::Text"
            : m.kind == Kind::Contact           ? "MemberKind::Contact"
            : m.kind == Kind::Plural            ? "MemberKind::Plural"
                                                : "MemberKind::Format";
        c << "    {" << cString(m.name) << ", " << kind << ", " << m.index << ", " << m.args.size() << "},\n";
    }
    c << "};\nconst int kMemberCount = " << members.size() << ";\n\n} // namespace l10n\n\n";
    for (const auto &m : members) {
        c << accessorSignature(m, true) << "\n{\n    ";
        switch (m.kind) {
        case Kind::Text:
            c << "return text(" << m.index << ");";
            break;
        case Kind::Contact:
            c << "return contact(" << m.index << ", address);";
            break;
        case Kind::Plural:
            c << "return plural(" << m.index << ", count);";
            break;
        case Kind::Format:
            c << "return format(" << m.index << ", {";
            for (size_t i = 0; i < m.args.size(); ++i)
                c << (i ? ", " : "") << (m.args[i].isInt ? "QString::number(" + m.args[i].name + ")" : m.args[i].name);
            c << "});";
            break;
        }
        c << "\n}\n\n";
    }
    c << "} // namespace tv\n";

    if (!writeIfChanged(headerPath, h.str()) || !writeIfChanged(sourcePath, c.str()))
        return 1;
    return 0;
}
