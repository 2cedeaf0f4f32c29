/*
 * Turns whatever a call threw into the English text a screen shows, and passes such text to one
 * process-wide banner hook that can be replaced at run time.
 */
#include "backend/api_result.h"

#include "backend/error_mapping.h"
#include "core/errors.h"

namespace tv {

namespace {

// The function-local static is built on first use, so setting the hook during another file's
// static initialisation still finds a live object.
ErrorBannerHook &bannerHook()
{
    static ErrorBannerHook hook;
    return hook;
}

} // namespace

void setErrorBannerHook(ErrorBannerHook hook) { bannerHook() = std::move(hook); }

namespace api_result_detail {

QString timeoutText() { return QStringLiteral("Request timed out. Please try again."); }

QString failureTextOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutException &) {
        return timeoutText();
    } catch (const std::exception &e) {
        return friendlyErrorMessage(e);
    } catch (...) {
        return QStringLiteral("An error occurred. Please try again.");
    }
}

void showErrorBanner(QObject *context, const QString &message)
{
    if (const auto &hook = bannerHook())
        hook(context, message);
}

} // namespace api_result_detail

} // namespace tv
