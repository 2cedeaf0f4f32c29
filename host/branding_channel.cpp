#include "branding_channel.h"

namespace tv {

void handleBrandingCall(const QPointer<QWindow> &window, const MethodCall &call, const MethodResult &result)
{
    if (call.method != u"setTitle") {
        result.notImplemented();
        return;
    }
    const Json &title = call.arguments;
    if (!title.is_string() || title.get_ref<const std::string &>().empty()) {
        result.error(QStringLiteral("invalid_title"), QStringLiteral("A title is required"));
        return;
    }
    // Taken as given: a title of blanks is the caller's choice.
    if (window)
        window->setTitle(QString::fromStdString(title.get<std::string>()));
    result.success();
}

} // namespace tv
