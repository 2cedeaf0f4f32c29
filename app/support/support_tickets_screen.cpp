/*
 * Runs the support desk: it loads the account's tickets, shows one of them as a conversation,
 * sends replies and submits new tickets. The JSON in m_tickets, m_selected and m_thread is the
 * source, and the change signals rebuild the row models from it, so code that alters the JSON has
 * to emit the matching signal. Taps start coroutines that hold a guarded pointer to this object
 * and check after the wait that it still exists. Lists that were loaded or edited are also saved
 * to the local store, which fills an empty list when a load fails.
 */
#include "support/support_tickets_screen.h"

#include <QPointer>

#include "backend/models/support_ticket.h"
#include "backend/api_result.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "session/account_areas.h"
#include "session/api_provider.h"
#include "session/api_provider_support.h"
#include "session/local_store.h"
#include "shell/kit/haptics.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/tap_throttle.h"
#include "shell/nav/app_router.h"
#include "support/ticket_texts.h"
#include "session/notices_holder.h"

namespace tv {
namespace {

const QString kSupportTag = QStringLiteral("[Support] ");

// Answers none when the map is not an object or the key is missing or null, so the date formatters
// can tell a missing time from a text.
std::optional<QString> supportTimeText(const Json &map, const char *key)
{
    const Json value = map.is_object() ? map.value(key, Json()) : Json();
    if (value.is_null())
        return std::nullopt;
    return provider_support::anyText(value);
}

// The id stays JSON and is compared with its type: the number 42 and the text "42" are different
// tickets here.
Json supportTicketId(const Json &ticket) { return ticket.is_object() ? ticket.value("id", Json()) : Json(); }

// The submission, awaited by the call runner; the holder may go while it runs.
QCoro::Task<Json> submitSupportTicketCall(QPointer<ApiProvider> provider, QString subject, QString content)
{
    if (!provider)
        throw Exception("Service unavailable");
    auto submit = provider->noticesHolder().submitSupportTicket(subject, content);
    Json created = co_await submit;
    co_return created;
}

} // namespace

SupportTicketsScreenState::SupportTicketsScreenState(QQuickItem *parent)
    : AccountPageState(QStringLiteral("/support"), area::Session | area::Texts | area::Settings, parent),
      m_ticketRows({"ticketId", "idText", "subject", "preview", "statusLabel", "statusColor", "statusIcon", "date", "unread"},
                   "ticketId", this),
      m_threadRows({"mine", "txt", "timeText"}, this)
{
    // The unread marks follow the store's seen stamps.
    connect(this, &AccountPageState::accountChanged, this, &SupportTicketsScreenState::ticketsChanged);
    // Every ticketsChanged rebuilds all rows. An account change is passed on as that signal, so
    // labels, dates and unread marks are renewed even when m_tickets itself did not change.
    connect(this, &SupportTicketsScreenState::ticketsChanged, this, &SupportTicketsScreenState::syncTicketRows);
    connect(this, &SupportTicketsScreenState::threadChanged, this, &SupportTicketsScreenState::syncThreadRows);
}

// The repeating timer's callback holds a bare pointer to this object, so the timer must be
// cancelled before the object goes.
SupportTicketsScreenState::~SupportTicketsScreenState() { stopThreadRefresh(); }

void SupportTicketsScreenState::firstShown()
{
    m_entry.start(SupportTicketsTimings::entry, [this](double) { emit progressChanged(); });
    // m_loading is true from construction, so the view shows loading before this first load has
    // begun.
    fireAndForget(loadTickets(), kSupportTag);
}

// --- fields ---

void SupportTicketsScreenState::setTab(int tab)
{
    // Any value but 1 becomes 0 before the comparison: 7 or -1 while tab 0 is shown changes
    // nothing and emits nothing.
    tab = tab == 1 ? 1 : 0;
    if (tab == m_tab)
        return;
    m_tab = tab;
    emit tabChanged();
}

void SupportTicketsScreenState::setSubject(const QString &v)
{
    // Without this check, a text field bound both ways would be notified again for the text it has
    // just written.
    if (v == m_subject)
        return;
    m_subject = v;
    emit fieldsChanged();
}

void SupportTicketsScreenState::setMessage(const QString &v)
{
    if (v == m_message)
        return;
    m_message = v;
    emit fieldsChanged();
}

void SupportTicketsScreenState::setReply(const QString &v)
{
    if (v == m_reply)
        return;
    m_reply = v;
    emit fieldsChanged();
}

void SupportTicketsScreenState::setLoading(bool v)
{
    if (v == m_loading)
        return;
    m_loading = v;
    emit listStateChanged();
}

// Takes the flag by reference, so all the busy flags share one change check and one signal.
void SupportTicketsScreenState::setBusy(bool &flag, bool v)
{
    if (flag == v)
        return;
    flag = v;
    emit busyChanged();
}

void SupportTicketsScreenState::setTickets(Json tickets)
{
    // Anything that is not an array becomes an empty list, so the loops and index checks elsewhere
    // can rely on m_tickets being an array.
    m_tickets = tickets.is_array() ? std::move(tickets) : Json::array();
    emit ticketsChanged();
    // The load error is shown only while the list is empty, so a change of the list can change
    // that answer too.
    emit listStateChanged();
}

void SupportTicketsScreenState::saveTickets()
{
    // Saves m_tickets as it stands, so call it after the change and not before. Without a store
    // nothing is saved.
    if (LocalStore *s = store())
        s->saveSupportTickets(m_tickets);
}

// --- views ---

std::map<QString, QString> SupportTicketsScreenState::readTicketLastSeen() const
{
    const LocalStore *s = store();
    return s ? s->ticketLastSeen() : std::map<QString, QString>{};
}

void SupportTicketsScreenState::syncTicketRows()
{
    QVariantList rows;
    const AppLocalizations *t = texts();
    // The time and the seen stamps are read once, so every row is judged against the same moment
    // and the same stamps.
    const Instant now = Clock::instance().now();
    const auto seen = readTicketLastSeen();
    for (const Json &ticket : m_tickets) {
        const QString status = ticketStatusWord(ticket);
        const TicketStatusStyle style = ticketStatusStyle(status);
        const QString id = ticketText(ticket, "id");
        rows.push_back(QVariantMap{
            {QStringLiteral("ticketId"), id},
            {QStringLiteral("idText"), QStringLiteral("#") + id},
            {QStringLiteral("subject"), ticketText(ticket, "subject")},
            {QStringLiteral("preview"), stripDeviceFooter(ticketText(ticket, "content"))},
            {QStringLiteral("statusLabel"), ticketStatusLabel(status, t)},
            {QStringLiteral("statusColor"), style.color},
            {QStringLiteral("statusIcon"), style.icon},
            {QStringLiteral("date"), formatTicketDate(supportTimeText(ticket, "created_at"), now, t)},
            {QStringLiteral("unread"), hasUnreadSupportReply(ticket, seen)},
        });
    }
    m_ticketRows.setMaps(std::move(rows));
}

QVariantMap SupportTicketsScreenState::selectedHeader() const
{
    if (!m_selected)
        return {};
    const Json &ticket = *m_selected;
    const QString status = ticketStatusWord(ticket);
    const TicketStatusStyle style = ticketStatusStyle(status);
    return {
        {QStringLiteral("title"), QStringLiteral("#") + ticketText(ticket, "id")},
        {QStringLiteral("subject"), ticketText(ticket, "subject")},
        {QStringLiteral("statusLabel"), ticketStatusLabel(status, texts())},
        {QStringLiteral("statusColor"), style.color},
        {QStringLiteral("statusIcon"), style.icon},
        {QStringLiteral("date"), formatTicketDate(supportTimeText(ticket, "created_at"), Clock::instance().now(), texts())},
    };
}

void SupportTicketsScreenState::syncThreadRows()
{
    QVariantList rows;
    const Instant now = Clock::instance().now();
    for (const Json &message : m_thread) {
        // A message with a missing or null sender counts as the account holder's: no "from" gives
        // "user" and so mine = true, while "admin" gives mine = false.
        const bool hasFrom = message.contains("from") && !message["from"].is_null();
        const QString from = hasFrom ? ticketText(message, "from") : QStringLiteral("user");
        // Exactly "user" is the account holder; any other word is the support side.
        rows.push_back(
            QVariantMap{{QStringLiteral("mine"), from == QLatin1String("user")},
                        {QStringLiteral("txt"), ticketText(message, "txt")},
                        {QStringLiteral("timeText"), formatMessageTime(supportTimeText(message, "time"), now, texts())}});
    }
    m_threadRows.setMaps(std::move(rows));
}

// --- controls ---

void SupportTicketsScreenState::reloadTapped() { fireAndForget(loadTickets(), kSupportTag); }

QCoro::QmlTask SupportTicketsScreenState::reload() { return loadTickets(); }

void SupportTicketsScreenState::openTicketAt(int index)
{
    // The negative test comes first because the cast would turn -1 into a huge unsigned number.
    // The rows are built in the order of m_tickets, so a row's index is also the ticket's index.
    if (index < 0 || static_cast<std::size_t>(index) >= m_tickets.size())
        return;
    tapFeedback();
    openTicket(m_tickets[static_cast<std::size_t>(index)]);
}

void SupportTicketsScreenState::back()
{
    tapFeedback();
    if (m_selected) {
        // Stopped first, so no new refresh starts for a closed ticket. One already waiting for its
        // answer finds no selection and leaves the list alone.
        stopThreadRefresh();
        clearSelection();
        return;
    }
    AppRouter::instance().pop();
}

void SupportTicketsScreenState::refreshTapped()
{
    // Only a refresh with the spinner sets this flag, so the periodic refresh in the background
    // does not block the button.
    if (m_refreshing)
        return;
    if (m_selected)
        fireAndForget(refreshThread(true), kSupportTag);
    else
        fireAndForget(loadTickets(), kSupportTag);
}

void SupportTicketsScreenState::sendTapped()
{
    // sendReply raises the flag before it waits for the server, so a second tap during the call is
    // dropped.
    if (!m_sendingReply)
        fireAndForget(sendReply(), kSupportTag);
}

void SupportTicketsScreenState::submitTapped()
{
    if (!m_submitting)
        fireAndForget(submitTicket(), kSupportTag);
}

void SupportTicketsScreenState::clearSelection()
{
    // Both values are emptied before the first signal, so a listener never sees an old thread
    // without its ticket.
    m_selected.reset();
    m_thread = Json::array();
    emit selectionChanged();
    emit threadChanged();
}

// --- the list ---

QCoro::Task<void> SupportTicketsScreenState::loadTickets()
{
    QPointer<ApiProvider> provider = account();
    // Loading is ended here too: it starts out true, and with no account no answer will come to
    // end it.
    if (!provider) {
        setLoading(false);
        co_return;
    }
    QPointer<SupportTicketsScreenState> self(this);
    setLoading(true);
    auto load = provider->noticesHolder().loadSupportTicketList();
    const ApiResult<Json> result = co_await load;
    if (!self)
        co_return;
    // Lowered ahead of the checks below, so none of their early returns leaves the list in its
    // loading state.
    self->setLoading(false);
    if (!self->live())
        co_return;
    // A load of an account that is no longer signed in: nothing of it shows.
    if (result.isDropped())
        co_return;
    if (!result.isSuccess()) {
        // A failed load is not an empty account: the list and the cache stay, the error shows.
        const QString error = result.errorMessage().value_or(texts()->somethingWentWrong());
        // Stored in every case, but loadError() answers it only while the list is empty. When the
        // cache fills the list, the message below is all that tells of the failure.
        m_loadError = error;
        // Only an empty list is filled from the cache, so tickets already on screen are not
        // replaced by a saved copy.
        if (m_tickets.empty()) {
            const LocalStore *s = store();
            if (s && s->cachedSupportTickets() && s->cachedSupportTickets()->is_array())
                setTickets(*s->cachedSupportTickets());
        }
        // Needed when the cache had nothing to offer: setTickets was then not called, and the view
        // would not hear of the new error.
        emit listStateChanged();
        QevMessenger::error(this, error);
        co_return;
    }
    // Cleared before setTickets, whose signal makes the view read the error again.
    m_loadError.clear();
    setTickets(*result.value());
    saveTickets();
}

// --- the thread ---

void SupportTicketsScreenState::openTicket(const Json &ticket)
{
    // The selection is announced first, so the header can show while the thread counts as loading.
    // The thread is then built from the ticket's own JSON, without a request.
    m_selected = ticket;
    setBusy(m_threadLoading, true);
    emit selectionChanged();
    Json thread = buildTicketThread(ticket, true);
    if (!live())
        return;
    m_thread = std::move(thread);
    setBusy(m_threadLoading, false);
    emit threadChanged();
    markOpenTicketSeen(ticket);
    startThreadRefresh();
    emit scrollThreadToEnd();
}

void SupportTicketsScreenState::startThreadRefresh()
{
    // At most one timer may run: starting a second would overwrite the only id by which the first
    // can be cancelled. Opening another ticket therefore also starts the interval anew.
    stopThreadRefresh();
    m_refreshTimer = Clock::instance().startTimer(
        SupportTicketsTimings::threadRefresh, [this] { fireAndForget(refreshThread(false), kSupportTag); }, true);
}

void SupportTicketsScreenState::stopThreadRefresh()
{
    if (m_refreshTimer != 0)
        Clock::instance().cancelTimer(m_refreshTimer);
    // Zero stands for no timer, which is what threadRefreshRunning() tests, and it makes a second
    // stop harmless.
    m_refreshTimer = 0;
}

void SupportTicketsScreenState::markOpenTicketSeen(const Json &ticket)
{
    const QString id = ticketText(ticket, "id");
    // A ticket without an id has no key under which its seen stamp could be kept.
    if (id.isEmpty() || !live())
        return;
    if (LocalStore *s = store())
        s->markTicketSeen(id, ticketSeenStamp(ticket, Clock::instance().now()));
}

QCoro::Task<void> SupportTicketsScreenState::refreshThread(bool showSpinner)
{
    QPointer<ApiProvider> provider = account();
    if (!m_selected || !live() || !provider)
        co_return;
    QPointer<SupportTicketsScreenState> self(this);
    if (showSpinner)
        setBusy(m_refreshing, true);
    // A refresh that fails is only logged, with no message to the user. The thread stays as it is,
    // and the timer tries again at its next tick.
    try {
        auto load = provider->noticesHolder().loadSupportTicketList();
        const ApiResult<Json> result = co_await load;
        if (!self)
            co_return;
        if (!result.isSuccess())
            throw Exception(result.errorMessage().value_or(QStringLiteral("no answer")));
        if (self->live()) {
            if (!self->m_selected)
                throw Exception("no ticket is open");
            // The id is read after the wait, not before it. If the user moved from ticket 42 to 43
            // meanwhile, this answer is searched for 43, so the thread on screen is the one
            // renewed.
            const Json id = supportTicketId(*self->m_selected);
            const Json &list = *result.value();
            const auto found = std::find_if(list.begin(), list.end(), [&id](const Json &t) { return supportTicketId(t) == id; });
            // When the answer does not contain the open ticket, the list, the cache and the thread
            // all stay as they were.
            if (found != list.end()) {
                const Json ticket = *found;
                self->setTickets(list);
                self->saveTickets();
                self->applyRefreshedTicket(ticket);
            }
        }
    } catch (const std::exception &e) {
        devLog(lcSupport(), QStringLiteral("Error refreshing ticket: ") + QString::fromUtf8(e.what()));
    }
    // Reached after success and after a caught failure alike. Only a call that raised the spinner
    // lowers it, so a periodic refresh cannot end the spinner of a tapped one.
    if (self && showSpinner && self->live())
        self->setBusy(self->m_refreshing, false);
}

void SupportTicketsScreenState::applyRefreshedTicket(const Json &ticket)
{
    Json thread = buildTicketThread(ticket, false);
    // An unchanged thread emits nothing, so the periodic refresh does not rebuild the messages
    // under the reader.
    if (!ticketThreadChanged(m_thread, thread) || !live())
        return;
    // Counted before the thread is replaced: going from 3 to 4 messages scrolls to the end, while
    // a changed text among the same 3 leaves the reader's position alone.
    const std::size_t before = m_thread.size();
    m_selected = ticket;
    m_thread = std::move(thread);
    emit selectionChanged();
    emit threadChanged();
    // The thread is open while it changes, so its seen stamp is renewed with it.
    markOpenTicketSeen(ticket);
    if (m_thread.size() > before)
        emit scrollThreadToEnd();
}

QCoro::Task<void> SupportTicketsScreenState::sendReply()
{
    const QString text = m_reply.trimmed();
    if (text.isEmpty() || !m_selected)
        co_return;
    const AppLocalizations *t = texts();
    // A closed ticket is refused before anything is sent, and the typed text stays in the
    // composer.
    if (isClosedTicketStatus(ticketStatusWord(*m_selected))) {
        QevMessenger::error(this, t->ticketClosedMessage());
        co_return;
    }
    setBusy(m_sendingReply, true);
    QPointer<ApiProvider> provider = account();
    if (!provider) {
        setBusy(m_sendingReply, false);
        co_return;
    }
    // Remembered before the wait, because the user may open another ticket meanwhile. The
    // comparison after the answer keeps this reply out of that other thread.
    const Json repliedId = supportTicketId(*m_selected);
    QPointer<SupportTicketsScreenState> self(this);
    auto call = provider->noticesHolder().replyToTicket(provider_support::intOr(*m_selected, "id", 0), text);
    const Json answer = co_await call;
    if (!self || !self->live())
        co_return;
    // The answer is either a bare boolean or an object with "success" and perhaps an "error" text.
    // Everything else counts as failed, and so does {"success": "true"}, since a text does not
    // equal the boolean.
    bool ok = false;
    std::optional<QString> error;
    if (answer.is_boolean()) {
        ok = answer.get<bool>();
    } else if (answer.is_object()) {
        ok = answer.value("success", Json(false)) == Json(true);
        if (answer.contains("error") && answer["error"].is_string())
            error = toQString(answer["error"].get<std::string>());
    }
    if (!ok) {
        QevMessenger::error(this, ticketReplyErrorText(error, t));
    } else if (m_selected && supportTicketId(*m_selected) == repliedId) {
        Json message = Json::object();
        message["from"] = "user";
        message["time"] = fromQString(Clock::instance().now().toUtc().toIso8601String());
        message["txt"] = fromQString(text);
        // The reply is added here from the local clock and the trimmed text, so it shows at once
        // without loading the list again.
        m_thread.push_back(message);
        for (Json &ticket : m_tickets) {
            if (supportTicketId(ticket) != repliedId)
                continue;
            Json responses = ticketResponses(ticket);
            responses.push_back(message);
            // The list's ticket gets the same message, so the saved copy has it and reopening the
            // ticket shows it. The selection then takes over the updated ticket.
            ticket["responses"] = std::move(responses);
            m_selected = ticket;
            break;
        }
        saveTickets();
        setReply(QString());
        // m_tickets was edited in place and not through setTickets, so its signal has to be sent
        // here.
        emit ticketsChanged();
        emit selectionChanged();
        emit threadChanged();
        emit scrollThreadToEnd();
    }
    setBusy(m_sendingReply, false);
}

// --- a new ticket ---

QCoro::Task<void> SupportTicketsScreenState::submitTicket()
{
    // Asked before the fields are checked, so quick repeated taps on an incomplete form are held
    // back as well.
    if (!TapThrottle::allow(QStringLiteral("support_submit"), SupportTicketsTimings::submitThrottle))
        co_return;
    const AppLocalizations *t = texts();
    const QString subject = m_subject.trimmed();
    const QString content = m_message.trimmed();
    if (subject.isEmpty() || content.isEmpty()) {
        QevMessenger::error(this, t->fillRequiredFields());
        co_return;
    }
    // Measured after trimming, in UTF-16 units: " Help " leaves 4 and is refused, "Hello" has 5
    // and passes.
    if (subject.size() < 5) {
        QevMessenger::error(this, t->subjectTooShort());
        co_return;
    }
    QPointer<ApiProvider> provider = account();
    if (!provider) {
        QevMessenger::error(this, t->serviceUnavailable());
        co_return;
    }
    setBusy(m_submitting, true);
    QPointer<SupportTicketsScreenState> self(this);
    // The call holds its own copies of the texts, so editing the form while it runs does not
    // change what is sent.
    auto run =
        runApiCall([provider, subject, content] { return submitSupportTicketCall(provider, subject, content); }, nullptr, false);
    const ApiResult<Json> result = co_await run;
    if (!self)
        co_return;
    if (self->live()) {
        if (result.isSuccess()) {
            QevMessenger::success(this, t->ticketSubmitted());
            const Json &created = *result.value();
            // Only an answer that holds the new ticket empties the form and enters the list. Any
            // other successful answer shows just the success message.
            if (created.is_object()) {
                setSubject(QString());
                setMessage(QString());
                // The new ticket goes first: 9 added to the list 8, 7 gives 9, 8, 7.
                Json tickets = Json::array();
                tickets.push_back(created);
                for (const Json &ticket : m_tickets)
                    tickets.push_back(ticket);
                m_loadError.clear();
                setTickets(std::move(tickets));
                saveTickets();
                setTab(0);
            }
        } else {
            // The fields are left filled, so the user can try again without typing the text anew.
            QevMessenger::error(this, ticketSubmitErrorText(result.errorMessage().value_or(QString()), t));
        }
    }
    // Outside the live() check, so the flag falls for a screen that still exists but is no longer
    // live.
    setBusy(m_submitting, false);
}

} // namespace tv
