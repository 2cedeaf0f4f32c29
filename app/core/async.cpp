/*
 * Turns exceptions into text, logs failures of tasks nobody awaits, and collects lists of void
 * tasks.
 */
#include "core/async.h"

#include "core/log.h"

namespace tv {

namespace {

QCoro::Task<void> logFailure(QCoro::Task<void> task, QString tag)
{
    try {
        co_await task;
    } catch (...) {
        devLog(lcCore(), tag + errorText(std::current_exception()));
    }
}

} // namespace

QString errorText(std::exception_ptr error)
{
    // Rethrowing a null pointer is undefined, so it is answered first.
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void fireAndForget(QCoro::Task<void> task, QString tag)
{
    logFailure(std::move(task), std::move(tag)); // runs on by itself once suspended
}

QCoro::Task<void> all(std::vector<QCoro::Task<void>> tasks)
{
    std::exception_ptr firstError;
    for (auto &task : tasks) {
        try {
            co_await task;
        } catch (...) {
            // The loop goes on after a failure so that each task is awaited; if the second and
            // third fail, the second's error is thrown.
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

} // namespace tv
