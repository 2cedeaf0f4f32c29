/*
 * Drives the wallet page: it shows balances and filtered transactions and runs a withdrawal from
 * the tap to the updated balance. Data comes from the account's wallet and catalogue holders, and
 * emitting viewChanged also rebuilds the transaction rows. A withdrawal passes the checks in
 * openWithdrawal, then a QML sheet whose form hands its request to submitWithdrawal. The shared
 * WithdrawalMark outlives page and form: it blocks a second request while one is unanswered or the
 * balance is not yet reread, and it keeps the outcome for the page's note. Page, form and account
 * can each vanish while a coroutine waits, so they are held by guarded pointers and tested again
 * afterwards.
 */
#include "wallet/wallet_screen.h"

#include <algorithm>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include "backend/api_client.h"
#include "backend/api_result.h"
#include "backend/endpoints/wallet_api.h"
#include "core/async.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "l10n/region/money_format.h"
#include "session/account_areas.h"
#include "session/account_call.h"
#include "session/api_provider.h"
#include "session/api_service.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/haptics.h"
#include "shell/kit/icons.h"
#include "shell/kit/lookups.h"
#include "shell/kit/qev_messenger.h"
#include "shell/nav/app_router.h"
#include "wallet/wallet_transactions.h"
#include "wallet/withdrawal_mark.h"
#include "wallet/withdrawal_screen.h"
#include "session/wallet_holder.h"
#include "session/catalogue_holder.h"

namespace tv {
namespace {

const QString kWalletTag = QStringLiteral("[Wallet] ");

// For calls that may run without texts: the member is only called when t is set, and the literal
// is read as UTF-8.
QString orEnglish(const AppLocalizations *t, QString (AppLocalizations::*member)() const, const char *english)
{
    return t ? (t->*member)() : QString::fromUtf8(english);
}

// PUT "/wallet" as the account that sent it. An account that went while the client was readied
// sends nothing.
QCoro::Task<Json> withdrawalCall(AccountCall account, WithdrawalRequest request)
{
    auto ready = prepareAccountCall(account);
    // Nothing was sent, and the made-up 401 says so: isFinalRefusal counts it as a definite no,
    // not as an unconfirmed withdrawal.
    if (!co_await ready)
        co_return Json{{"code", 401}, {"message", "Authentication required"}};
    auto send = account.api<WalletApi>().requestWithdrawal(std::move(request));
    const JsonResponse reply = co_await send;
    co_return Json{{"code", reply.code}, {"message", reply.message.toStdString()}};
}

// The backend's own no: the bank details, a limit. A time-out, a lost connection or a server
// failure (408, -1, 5xx) is no answer: the withdrawal may have been made.
bool isFinalRefusal(std::int64_t code) { return code > 0 && code != 408 && code < 500; }

// True while the form's state lives and its sheet has not begun to close.
bool formShown(const QPointer<QQuickItem> &form)
{
    // The cast of a null pointer gives null, so a form that has been destroyed counts as not
    // shown.
    auto *state = qobject_cast<WithdrawalScreenState *>(form.data());
    return state && state->live();
}

QCoro::Task<void> loadWalletOf(QPointer<ApiProvider> provider)
{
    // The provider may be gone before the load starts. It is not touched again after the await, so
    // no second test is needed.
    if (!provider)
        co_return;
    auto load = provider->walletHolder().loadWallet();
    co_await load;
}

// Used by the page load and again by openWithdrawal, which needs the payout settings that come
// from the same catalogue holder.
QCoro::Task<void> loadRulesOf(QPointer<ApiProvider> provider)
{
    if (!provider)
        co_return;
    auto load = provider->catalogueHolder().loadReferralRules();
    co_await load;
}

} // namespace

namespace {

QString transactionTime(const Json &tx)
{
    if (!tx.is_object() || !tx.contains("created_at") || tx["created_at"].is_null())
        return QString();
    // A time that is not a string, such as a number, is passed on in its JSON form.
    return QString::fromStdString(tx["created_at"].is_string() ? tx["created_at"].get<std::string>() : tx["created_at"].dump());
}

} // namespace

// The row functions run later, inside showTransactions, and two of them read this object's texts
// and m_products. Titles are therefore only as current as the product list stored before the rows
// are built.
WalletScreenState::WalletScreenState(QQuickItem *parent)
    : AccountPageState(QStringLiteral("/wallet"), area::Session | area::Busy | area::Wallet | area::Catalogue | area::Texts,
                       parent),
      m_transactionRows({
          {"icon", [](const Json &tx, int) { return QVariant(transactionIcon(tx)); }},
          {"color", [](const Json &tx, int) { return QVariant(transactionColor(tx)); }},
          {"title", [this](const Json &tx, int) { return QVariant(transactionTitle(texts(), tx, m_products)); }},
          {"subtitle",
           [this](const Json &tx, int) {
               const QString created = transactionTime(tx);
               // An empty text means no time, and relativeTimeText is told so with an absent
               // value.
               return QVariant(relativeTimeText(created.isEmpty() ? std::nullopt : std::optional<QString>(created), texts()));
           }},
          {"amountText", [](const Json &tx, int) { return QVariant(transactionAmountText(tx)); }},
      })
{
    connect(this, &AccountPageState::accountChanged, this, &WalletScreenState::viewChanged);
    // This makes viewChanged the single trigger for the rows: an account change, a new filter, a
    // finished load and a changed AUD prefix all pass through it. showTransactions must not emit
    // viewChanged itself, or it would call itself without end.
    connect(this, &WalletScreenState::viewChanged, this, &WalletScreenState::showTransactions);
    connect(&audPrefixNotifier(), &AudPrefixNotifier::changed, this, &WalletScreenState::viewChanged);
    // The mark is shared by the whole application, so the note also follows a withdrawal that this
    // page did not start.
    connect(&WithdrawalMark::instance(), &WithdrawalMark::changed, this, &WalletScreenState::withdrawalNoteChanged);
}

WalletScreenState::~WalletScreenState() = default;

void WalletScreenState::accountFound()
{
    // A withdrawal an earlier run left on its way holds Withdraw from the first tap.
    WithdrawalMark::instance().watch(account());
    emit viewChanged();
}

void WalletScreenState::firstShown()
{
    // The value handed to the callback is ignored; the signal only tells the view to read the
    // progress again.
    m_entryAnimation.start(WalletScreenTimings::entry, [this](double) { emit entryProgressChanged(); });
    // After the first frame.
    QPointer<WalletScreenState> self(this);
    // Queued, so the load starts from the event loop and not inside this call. The guarded pointer
    // covers a page that is destroyed before its turn comes.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                fireAndForget(self->loadWalletData(), kWalletTag);
        },
        Qt::QueuedConnection);
}

void WalletScreenState::setTransactionFilter(const QString &filter)
{
    // Selecting the current filter again must not rebuild the rows.
    if (filter == m_filter)
        return;
    m_filter = filter;
    emit viewChanged();
}

QString WalletScreenState::balanceText() const
{
    // Without an account the balance reads as zero. The amounts are whole cents, converted to
    // double only for the formatter.
    return formatAudCents(static_cast<double>(account() ? account()->walletHolder().balance() : 0));
}

QString WalletScreenState::clearingText() const
{
    return formatAudCents(static_cast<double>(account() ? account()->walletHolder().clearingBalance() : 0));
}

QString WalletScreenState::availableText() const
{
    return formatAudCents(static_cast<double>(account() ? account()->walletHolder().availableBalance() : 0));
}

// The split into clearing and available money is offered only while some money is still clearing.
bool WalletScreenState::showBreakdown() const { return account() && account()->walletHolder().clearingBalance() > 0; }

QString WalletScreenState::walletId() const { return account() ? account()->walletHolder().walletId() : QString(); }

bool WalletScreenState::isLoading() const { return account() && account()->isLoading(); }

void WalletScreenState::showTransactions()
{
    // Must come before rowsOf below, because the title function reads m_products while the rows
    // are built.
    m_products = account() ? account()->catalogueHolder().products() : Json::array();
    // Kept as a member because showTransactionDetail uses a row number as an index into it: model
    // and list must be filled together and in the same order.
    m_shown = account() ? filteredTransactions(account()->walletHolder().transactionMaps(), m_filter) : std::vector<Json>();
    m_transactions.setMaps(m_transactionRows.rowsOf(m_shown));
}

// Null before a sheet has been opened and again once its form is destroyed, so callers must test
// it.
WithdrawalScreenState *WalletScreenState::withdrawalForm() const { return m_form.data(); }

void WalletScreenState::refresh() { fireAndForget(loadWalletData(), kWalletTag); }

void WalletScreenState::back()
{
    tapFeedback();
    // Opened on its own (not pushed): back to the profile it belongs to.
    if (!AppRouter::instance().pop())
        AppRouter::instance().go(QStringLiteral("/profile"));
}

QCoro::Task<void> WalletScreenState::loadWalletData()
{
    findHolders();
    QPointer<ApiProvider> provider = account();
    if (!provider || !provider->isAuthenticated())
        co_return;
    // Taken before the first await: afterwards the page may no longer exist, and only this pointer
    // can tell.
    QPointer<WalletScreenState> self(this);
    // Created before the calls start, so that it covers both of them when it is asked below.
    const ServerContact contact(provider->apiService().client());
    // Both calls are made before either is awaited, so the rules need not wait for the wallet's
    // answer.
    auto wallet = runApiCall([provider] { return loadWalletOf(provider); }, this, false);
    auto rules = runApiCall([provider] { return loadRulesOf(provider); }, this, false);
    co_await wallet;
    co_await rules;
    // From here on members are reached through self only, and a page that is no longer live shows
    // nothing.
    if (!self || !self->live())
        co_return;
    emit self->viewChanged();
    // What is shown stays; the user learns why it is not new.
    if (contact.metNoServer())
        QevMessenger::serverUnreachable(self);
}

void WalletScreenState::withdrawTapped()
{
    tapFeedback();
    // Read at the moment of the tap. openWithdrawal compares this amount with the minimum and
    // hands it to the form, even if a reload happens in between.
    const std::int64_t available = account() ? account()->walletHolder().availableBalance() : 0;
    fireAndForget(openWithdrawal(available), kWalletTag);
}

bool WalletScreenState::withdrawalInFlight() { return WithdrawalMark::instance().held(); }

// Returns an empty text when nothing is pending, and withdrawalNote relies on that to go on to the
// last outcome.
QString WalletScreenState::withdrawalWaitText(const AppLocalizations *t)
{
    const WithdrawalMark &mark = WithdrawalMark::instance();
    switch (mark.phase()) {
    case WithdrawalMark::Phase::Sending:
        return orEnglish(t, &AppLocalizations::withdrawWaitsForAnswer,
                         "Your withdrawal request is on its way. Withdraw opens again once it has been answered "
                         "and your balance is updated.");
    case WithdrawalMark::Phase::AwaitingBalance: {
        QString text = orEnglish(t, &AppLocalizations::withdrawWaitsForBalance,
                                 "Withdraw waits until your balance has been updated after the last withdrawal.");
        // Added only after at least one failed read, so an ordinary short wait does not mention
        // trouble.
        if (mark.failedReads() > 0)
            text += QLatin1Char(' ')
                + orEnglish(t, &AppLocalizations::balanceRetrying, "Your balance could not be loaded; trying again shortly.");
        return text;
    }
    case WithdrawalMark::Phase::Idle:
        break;
    }
    return {};
}

QString WalletScreenState::withdrawalNote() const
{
    const AppLocalizations *t = texts();
    // Waiting outranks the last outcome: after a successful request the note first explains why
    // Withdraw is held, and reports the success once the balance has been read.
    if (const QString waiting = withdrawalWaitText(t); !waiting.isEmpty())
        return waiting;
    const WithdrawalMark &mark = WithdrawalMark::instance();
    switch (mark.outcome()) {
    case WithdrawalMark::Outcome::Submitted:
        return orEnglish(t, &AppLocalizations::withdrawalSubmitted, "Withdrawal request submitted successfully");
    case WithdrawalMark::Outcome::Refused:
        return t ? t->withdrawalRefusedBecause(mark.outcomeMessage())
                 : QStringLiteral("Your withdrawal was refused: ") + mark.outcomeMessage();
    case WithdrawalMark::Outcome::NotConfirmed:
        return t ? t->withdrawalNotConfirmed(mark.outcomeMessage())
                 : QStringLiteral("Your withdrawal was not confirmed: %1. Check your transactions before you try again.")
                       .arg(mark.outcomeMessage());
    case WithdrawalMark::Outcome::None:
        break;
    }
    return {};
}

QString WalletScreenState::withdrawalNoteKind() const
{
    const WithdrawalMark &mark = WithdrawalMark::instance();
    // The same precedence as in withdrawalNote, so that kind and text describe the same state. A
    // new outcome needs a case in both.
    if (mark.held())
        return QStringLiteral("wait");
    switch (mark.outcome()) {
    case WithdrawalMark::Outcome::Submitted:
        return QStringLiteral("success");
    case WithdrawalMark::Outcome::Refused:
    case WithdrawalMark::Outcome::NotConfirmed:
        return QStringLiteral("error");
    case WithdrawalMark::Outcome::None:
        break;
    }
    return {};
}

// The checks run from cheap to costly: a pending withdrawal, then the login, then the payout
// rules, which may need a request. Each failed check tells the user why and ends the attempt.
QCoro::Task<void> WalletScreenState::openWithdrawal(std::int64_t availableCents)
{
    findHolders();
    const AppLocalizations *t = texts();
    // The balance shown may still include the amount being withdrawn.
    if (withdrawalInFlight()) {
        QevMessenger::info(this, withdrawalWaitText(t));
        co_return;
    }
    QPointer<ApiProvider> provider = account();
    if (!provider || !provider->isAuthenticated()) {
        QevMessenger::error(this, orEnglish(t, &AppLocalizations::loginToContinue, "Please login to continue"));
        co_return;
    }
    Json rules = provider->catalogueHolder().payoutConfig();
    // The rules are missing when the page's own load has failed or not finished, so they are
    // fetched once more here.
    if (!rules.is_object() || rules.empty()) {
        QPointer<WalletScreenState> self(this);
        auto reload = runApiCall([provider] { return loadRulesOf(provider); }, this, false);
        co_await reload;
        if (!self || !self->live())
            co_return;
        // The account may have gone during the reload; the empty object then leads to the message
        // below.
        rules = provider ? provider->catalogueHolder().payoutConfig() : Json::object();
    }
    // Without rules the minimum cannot be worked out, so the form is not opened.
    if (!rules.is_object() || rules.empty()) {
        QevMessenger::error(this,
                            orEnglish(t, &AppLocalizations::withdrawalFeeUnavailable,
                                      "Withdrawal fee information not available. Please try again later."));
        co_return;
    }
    const std::int64_t minimum = minimumWithdrawalCents(rules);
    // The minimum itself is enough: with a minimum of 5000 cents, 5000 opens the form and 4999
    // brings the message.
    if (availableCents >= minimum) {
        openWithdrawalSheet(availableCents, rules);
        co_return;
    }
    QevMessenger::error(this,
                        orEnglish(t, &AppLocalizations::minimumWithdrawalBalance, "Minimum withdrawal balance")
                            + QStringLiteral(": ") + formatAudCents(static_cast<double>(minimum)));
}

void WalletScreenState::openWithdrawalSheet(std::int64_t availableCents, const Json &rules)
{
    QQmlEngine *engine = qmlEngine(this);
    QQuickWindow *win = window();
    // Both are null for an item that is not part of a QML scene in a window, and the sheet needs
    // the engine to be built and the window to be shown on.
    if (!engine || !win) {
        devLog(lcWallet(), kWalletTag + QStringLiteral("no view to show the withdrawal form on"));
        return;
    }
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Tarnvale/WithdrawalSheet.qml")));
    // This parent is the visual one, the window's content, so the sheet lies over the whole window
    // and not just the page. Ownership is set separately below.
    QObject *sheet = component.createWithInitialProperties({{QStringLiteral("parent"), QVariant::fromValue(win->contentItem())},
                                                            {QStringLiteral("viewOpener"), QVariant::fromValue<QObject *>(this)}},
                                                           qmlContext(this));
    if (!sheet) {
        devLog(lcWallet(), kWalletTag + QStringLiteral("cannot build the withdrawal form: ") + component.errorString());
        return;
    }
    // Owned by the page: lookups from the form reach the page's holders, and it goes with it.
    sheet->setParent(this);
    // Keeps the QML engine from collecting the sheet as garbage; it lives until it has closed or
    // the page is destroyed.
    QQmlEngine::setObjectOwnership(sheet, QQmlEngine::CppOwnership);
    // Only a QObject is known here, so the popup's closed signal is connected by name.
    connect(sheet, SIGNAL(closed()), sheet, SLOT(deleteLater()));
    auto *form = sheet->findChild<WithdrawalScreenState *>(QStringLiteral("withdraw-state"));
    if (!form) {
        // The state is an item of the popup's content: look there too.
        const QVariant content = sheet->property("contentItem");
        if (auto *item = content.value<QQuickItem *>())
            form = item->findChild<WithdrawalScreenState *>(QStringLiteral("withdraw-state"));
    }
    if (form) {
        // The form's callback holds a guarded pointer, not this, because a request can be
        // submitted or still running when the page is gone.
        QPointer<WalletScreenState> wallet(this);
        // Has to happen before the sheet opens, so that the form already has its amount, its rules
        // and a way to submit.
        form->setup(availableCents, rules, [wallet](QPointer<QQuickItem> dialog, WithdrawalRequest request) {
            return submitWithdrawal(wallet, dialog, std::move(request));
        });
    }
    m_form = form;
    QMetaObject::invokeMethod(sheet, "open");
}

// Works without a page: wallet and dialog may each be null at the start or become null during the
// wait, and they are used only for texts, lookups and banners. What must survive is kept in the
// mark.
QCoro::Task<void> WalletScreenState::submitWithdrawal(QPointer<WalletScreenState> wallet, QPointer<QQuickItem> dialog,
                                                      WithdrawalRequest request)
{
    const AppLocalizations *t = Localization::instance()->texts();
    if (dialog)
        if (const AppLocalizations *near = AppLocalizations::of(dialog.data()))
            t = near;
    QPointer<QObject> provider = dialog ? lookupApiProvider(dialog.data()) : nullptr;
    QObject *bannerContext = dialog ? static_cast<QObject *>(dialog.data()) : static_cast<QObject *>(wallet.data());
    auto *account = qobject_cast<ApiProvider *>(provider.data());
    if (!account) {
        QevMessenger::error(bannerContext, orEnglish(t, &AppLocalizations::serviceUnavailable, "Service unavailable"));
        co_return;
    }
    // Fixes which account is sending. The same scope is used for the call and tested after it, so
    // a change of account in between is noticed.
    const AccountScope scope = account->accountScope();
    if (!scope.token) {
        QevMessenger::error(bannerContext, orEnglish(t, &AppLocalizations::loginToContinue, "Please login to continue"));
        co_return;
    }
    // There must be no await between this test and mark.send() below. That is what stops two forms
    // from both passing it and sending two withdrawals.
    if (withdrawalInFlight()) {
        // Another form's request, or the balance after it, is still on its way.
        QevMessenger::info(bannerContext, withdrawalWaitText(t));
        co_return;
    }
    WithdrawalMark &mark = WithdrawalMark::instance();
    // The call holds the mark too: after the wait gives up at its limit the request can still
    // be on its way (a write that never left is sent again), and no second one may start.
    std::shared_ptr<const void> sending = mark.send(QPointer<ApiProvider>(account), scope.accountId);
    const QString generic = orEnglish(t, &AppLocalizations::somethingWentWrong, "Something went wrong");
    const QString submitted = orEnglish(t, &AppLocalizations::withdrawalSubmitted, "Withdrawal request submitted successfully");
    // The lambda keeps its own copies of scope, request and mark, so it needs neither form nor
    // page. The request is copied into each call, which leaves it intact should the lambda run
    // again.
    auto run = runApiCall([scope, request, sending]() { return withdrawalCall(AccountCall(scope), request); },
                          QPointer<QObject>(dialog.data()), false);
    const ApiResult<Json> result = co_await run;
    // The account that sent it went meanwhile: its outcome is nobody else's to see.
    if (!scope.isCurrent())
        co_return;
    // Every outcome reaches the wallet page: in the form while it is open, else on the page.
    const bool inForm = formShown(dialog);
    QObject *page = wallet ? static_cast<QObject *>(wallet.data()) : static_cast<QObject *>(dialog.data());
    // Any reply counts as an answer, a refusal included. A call that failed without one leaves the
    // mark untouched here.
    if (result.isSuccess())
        mark.answered();
    // A failed call, or a reply without a code, becomes -1 and so ends as not confirmed. By the
    // same path 400 is a refusal and 503 is not confirmed.
    const std::int64_t code = result.isSuccess() ? result.value()->value("code", std::int64_t(-1)) : -1;
    if (code == 0) {
        // Stored before any banner, so the page's note has the outcome even when neither form nor
        // page is there to show it.
        mark.setOutcome(WithdrawalMark::Outcome::Submitted, submitted);
        // A sheet that is already closing must not be closed a second time.
        if (inForm)
            closeAppDialog(dialog.data());
        if (page)
            QevMessenger::success(page, submitted);
    } else {
        QString message;
        if (result.isSuccess())
            message = QString::fromStdString(result.value()->value("message", std::string()));
        else
            message = result.errorMessage().value_or(QString());
        if (message.isEmpty())
            message = generic;
        const bool refused = isFinalRefusal(code);
        mark.setOutcome(refused ? WithdrawalMark::Outcome::Refused : WithdrawalMark::Outcome::NotConfirmed, message);
        // In the open form the bare message is clear enough. On the page the user may be doing
        // something else, so the text there also says that it was a withdrawal, and whether it was
        // refused or not confirmed.
        if (inForm)
            QevMessenger::error(dialog.data(), message);
        else if (page)
            QevMessenger::error(page,
                                !t            ? message
                                    : refused ? t->withdrawalRefusedBecause(message)
                                              : t->withdrawalNotConfirmed(message));
    }
    // Whatever the answer, the next withdrawal starts from the balance the server has now: the
    // mark reads it once the request has ended, and again after a pause while reads fail.
    sending.reset();
    auto reloaded = mark.firstRead();
    co_await reloaded;
}

void WalletScreenState::showTransactionDetail(int row)
{
    const std::vector<Json> &shown = m_shown;
    // The row comes from the view and may be out of date after the list has been rebuilt with
    // fewer entries.
    if (row < 0 || row >= static_cast<int>(shown.size()))
        return;
    // A copy, so a rebuild of m_shown cannot change the entry while the details are put together.
    const Json tx = shown[static_cast<std::size_t>(row)];
    const AppLocalizations *t = texts();
    // Strings come without quotes, other values in their JSON form, and an absent or null member
    // as an empty text.
    const auto member = [&tx](const char *key) {
        if (!tx.is_object() || !tx.contains(key) || tx[key].is_null())
            return QString();
        return tx[key].is_string() ? QString::fromStdString(tx[key].get<std::string>()) : QString::fromStdString(tx[key].dump());
    };
    const std::int64_t amount = signedTransactionAmount(tx);
    const Json products = account() ? account()->catalogueHolder().products() : Json::array();
    // The amount is given without its sign: -1250 is formatted as 1250 cents, and the direction
    // shows in the dialog's accent colour.
    m_detail = {{QStringLiteral("id"), member("id")},
                {QStringLiteral("type"), transactionReasonLabel(t, member("reason"))},
                {QStringLiteral("status"), orEnglish(t, &AppLocalizations::completed, "Completed")},
                {QStringLiteral("created"), member("created_at")},
                {QStringLiteral("amount"), formatAudCents(static_cast<double>(amount < 0 ? -amount : amount))},
                {QStringLiteral("reason"), transactionTitle(t, tx, products)}};
    // Announced before the dialog is built, so its content reads the new details and not those of
    // the row opened before.
    emit detailChanged();
    tapFeedback();
    AppDialogOptions options;
    options.title = orEnglish(t, &AppLocalizations::transactionDetails, "Transaction Details");
    options.icon = Icons::receipt;
    // Red for money going out and also for zero, green from one cent upwards.
    options.accent = amount < 1 ? QColor(0xF4, 0x43, 0x36) : QColor(0x4C, 0xAF, 0x50);
    options.content = m_detailContent;
    fireAndForget(showAppDialog(this, std::move(options)), kWalletTag);
}

void WalletScreenState::showBreakdownInfo()
{
    tapFeedback();
    const AppLocalizations *t = texts();
    auto dialog =
        showInfoDialog(this, orEnglish(t, &AppLocalizations::commissionBalance, "Commission balance"),
                       t ? t->commissionClearingExplanation() : QString(), orEnglish(t, &AppLocalizations::close, "Close"));
    // The dialog runs on its own, so this method returns while it is still open.
    fireAndForget(std::move(dialog), kWalletTag);
}

} // namespace tv
