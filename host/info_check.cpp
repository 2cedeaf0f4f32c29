/*
 * Checks a loaded bundle description against two tables of required members and returns the
 * problems as lines of text. The top-level members are checked first, then those inside
 * "build_settings", each by looking up its name and comparing the value with the kind the table
 * gives. Checking goes on after a bad member, so one run reports them all, though only the first
 * fault within each. Members that the tables do not list are ignored.
 */
#include "info_check.h"

#include <QUrl>

#include "foundation/bundle.h"

namespace tv {

namespace {

// mismatch() gives each kind its rule. A new kind needs a case there: without one it would reach
// the last return and accept every value.
enum class Kind {
    Text,    // any text, also empty
    Name,    // a non-empty text
    Address, // an absolute http or https address
    Texts,   // a list of texts
    Names,   // a list of non-empty texts
    Mirrors, // a list of {"base": address, "name": text}
};

struct Member {
    const char *name;
    Kind kind;
};

// "build_settings" is not listed, since no kind describes a nested object; checkBundleInfo() looks
// it up itself.
const Member topMembers[] = {
    {"identifier", Kind::Name}, {"display_name", Kind::Text},    {"short_version", Kind::Name},
    {"build", Kind::Text},      {"team_identifier", Kind::Text}, {"app_groups", Kind::Names},
};

// Text members may be empty but must still be present; Name and Address members must also have
// content.
const Member settingMembers[] = {
    {"api_endpoint", Kind::Text},        {"website", Kind::Text},
    {"support_email", Kind::Text},       {"room_id", Kind::Text},
    {"initial_endpoint", Kind::Address}, {"cdn_trace_url", Kind::Address},
    {"short_link_url", Kind::Address},   {"short_link_service", Kind::Name},
    {"resolver_probe_host", Kind::Name}, {"raw_content_host", Kind::Address},
    {"seed_owner", Kind::Name},          {"cdn_mirror_base", Kind::Address},
    {"proxy_mirrors", Kind::Mirrors},    {"seed_host_prefix", Kind::Name},
    {"seed_host_parent", Kind::Name},    {"fallback_seeds", Kind::Texts},
};

// The phrases carry their article because they follow "not" in the messages, as in "must be a
// text, not a number". They are string literals, so callers may keep the pointer.
const char *kindName(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::string:
        return "a text";
    case Json::value_t::array:
        return "a list";
    case Json::value_t::object:
        return "an object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "a number";
    default:
        return "an unknown value";
    }
}

// Strict parsing refuses malformed text that QUrl would otherwise repair. A bare host name fails
// because it has no scheme, and an ftp address fails on its scheme. QUrl lowers the scheme's case,
// so "HTTPS" passes too.
bool isAddress(const std::string &text)
{
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http") && !url.host().isEmpty();
}

// Why `value` is not of `kind`; empty when it is.
QString mismatch(const Json &value, Kind kind)
{
    switch (kind) {
    case Kind::Text:
        return value.is_string() ? QString() : QStringLiteral("must be a text, not %1").arg(kindName(value));
    case Kind::Name:
        // The type is tested before get_ref(), which throws when the value is not a string.
        if (!value.is_string())
            return QStringLiteral("must be a text, not %1").arg(kindName(value));
        return value.get_ref<const std::string &>().empty() ? QStringLiteral("must not be empty") : QString();
    case Kind::Address:
        if (!value.is_string())
            return QStringLiteral("must be a web address (text), not %1").arg(kindName(value));
        if (value.get_ref<const std::string &>().empty())
            return QStringLiteral("must be a web address, it is empty");
        return isAddress(value.get_ref<const std::string &>()) ? QString()
                                                               : QStringLiteral("must be an http or https address, not \"%1\"")
                                                                     .arg(QString::fromStdString(value.get<std::string>()));
    case Kind::Texts:
    case Kind::Names:
        if (!value.is_array())
            return QStringLiteral("must be a list of texts, not %1").arg(kindName(value));
        // Entries are counted from 0 and the first bad one ends the search: ["a", ""] gives "entry
        // 1 must not be empty" as Names and passes as Texts. An empty list passes as either.
        for (std::size_t i = 0; i < value.size(); ++i) {
            const QString inner = mismatch(value[i], kind == Kind::Texts ? Kind::Text : Kind::Name);
            if (!inner.isEmpty())
                return QStringLiteral("entry %1 %2").arg(i).arg(inner);
        }
        return QString();
    case Kind::Mirrors:
        if (!value.is_array())
            return QStringLiteral("must be a list of mirrors, not %1").arg(kindName(value));
        for (std::size_t i = 0; i < value.size(); ++i) {
            const Json &mirror = value[i];
            if (!mirror.is_object())
                return QStringLiteral("entry %1 must be an object, not %2").arg(i).arg(kindName(mirror));
            // "base" is checked before "name", so a mirror lacking both is reported for "base"
            // only. The name may be empty but not absent.
            for (const auto &[name, inner] : {std::pair{"base", Kind::Address}, std::pair{"name", Kind::Text}}) {
                const auto it = mirror.find(name);
                const QString problem = it == mirror.end() ? QStringLiteral("is missing") : mismatch(*it, inner);
                if (!problem.isEmpty())
                    return QStringLiteral("entry %1: \"%2\" %3").arg(i).arg(QLatin1String(name), problem);
            }
        }
        return QString();
    }
    return QString();
}

// Adds to `problems` without clearing it, so calls can share one list. `prefix` only shapes the
// name in the message; the lookup uses the bare member name.
void checkMembers(const Json &object, const QString &prefix, const Member *begin, const Member *end, const QString &file,
                  QStringList &problems)
{
    for (const Member *m = begin; m != end; ++m) {
        const QString field = prefix + QLatin1String(m->name);
        const auto it = object.find(m->name);
        // An absent member and a null one read differently: "is missing" against "must be a text,
        // not null".
        const QString problem = it == object.end() ? QStringLiteral("is missing") : mismatch(*it, m->kind);
        if (!problem.isEmpty())
            problems << QStringLiteral("%1: \"%2\" %3").arg(file, field, problem);
    }
}

} // namespace

QStringList checkBundleInfo(const Bundle &bundle)
{
    // Without a loaded description there is nothing to look up, so the list holds one line: the
    // load error, or a general one when the bundle gives none. It is not left empty, because an
    // empty list means the bundle passed.
    if (!bundle.isLoaded())
        return {bundle.loadError().isEmpty()
                    ? QStringLiteral("%1: no bundle description").arg(bundle.filePath(QStringLiteral("Info.json")))
                    : bundle.loadError()};
    const QString file = bundle.filePath(QStringLiteral("Info.json"));
    const Json &info = bundle.info();
    QStringList problems;
    checkMembers(info, QString(), std::begin(topMembers), std::end(topMembers), file, problems);
    // Tested before going inside: an absent or wrongly typed "build_settings" gives one line in
    // place of one for each setting. Inside, the prefix makes names such as
    // "build_settings.website".
    const auto settings = info.find("build_settings");
    if (settings == info.end())
        problems << QStringLiteral("%1: \"build_settings\" is missing").arg(file);
    else if (!settings->is_object())
        problems
            << QStringLiteral("%1: \"build_settings\" must be an object, not %2").arg(file, QLatin1String(kindName(*settings)));
    else
        checkMembers(*settings, QStringLiteral("build_settings."), std::begin(settingMembers), std::end(settingMembers), file,
                     problems);
    return problems;
}

} // namespace tv
