/*
 * Keeps the figures of the referral page in step with the account holder found above it. Once a
 * holder is found, changes in the followed areas come back as viewChanged, which rebuilds the list
 * models and makes bound properties read their values again. Loads run as coroutines, one section
 * at a time, and a set of section numbers remembers what has been fetched until a refresh empties
 * it. The actions of the code tab copy, share or save the invitation, and those that wait for the
 * card's image check afterwards that the page still exists before they touch it.
 */
#include "referral/referral_screen.h"

#include <stdexcept>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QCoroSignal>

#include "core/async.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "l10n/region/money_format.h"
#include "referral/referral_figures.h"
#include "referral/referral_links.h"
#include "session/account_areas.h"
#include "session/api_provider.h"
#include "shell/kit/haptics.h"
#include "shell/kit/lookups.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/system_share.h"
#include "shell/nav/app_router.h"
#include "session/wallet_holder.h"
#include "session/catalogue_holder.h"

namespace tv {
namespace {

const QString kReferralTag = QStringLiteral("[Referral] ");
constexpr qreal kReferralCaptureRatio = 3.0;
const QString kReferralAlbum = QStringLiteral("Tarnvale");

// Pads to eight hex digits, alpha first, the #AARRGGBB form Qt reads: 0x0a336699 gives #0a336699.
// Without the padding the leading zero would drop out and the text would no longer be a valid
// colour of that form.
QString referralArgbText(std::uint32_t argb) { return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0')); }

// Holds the raw numbers only. nextTier() adds a text entry to each map itself, because members are
// plain counts while commissions are cents.
QVariantMap referralRequirementMap(const ReferralRequirement &r)
{
    return {{QStringLiteral("value"), r.value},
            {QStringLiteral("threshold"), r.threshold},
            {QStringLiteral("met"), r.met},
            {QStringLiteral("progress"), r.progress}};
}

} // namespace

// Each row of a list is built from one JSON entry by these named readers, which get the entry and
// its zero-based position. The names double as the roles of the models: the header builds
// m_downline and m_history from names(), so the two EntryRows members must stay declared before
// the models.
ReferralScreenState::ReferralScreenState(QQuickItem *parent)
    : QQuickItem(parent),
      m_downlineRows({
          {"rank", [](const Json &, int row) { return QVariant(row + 1); }},
          {"distance", [](const Json &m, int) { return QVariant::fromValue(static_cast<qint64>(numberIn(m, "distance", 1))); }},
          {"color",
           [](const Json &m, int) {
               return QVariant(referralArgbText(downlineDistanceColor(static_cast<std::int64_t>(numberIn(m, "distance", 1)))));
           }},
          {"count", [](const Json &m, int) { return QVariant(QString::number(static_cast<qint64>(numberIn(m, "count")))); }},
          {"commissionText", [](const Json &m, int) { return QVariant(formatAudCents(numberIn(m, "commission"))); }},
      }),
      m_historyRows({
          {"label",
           [](const Json &r, int) {
               // A distance of 2 reads D2. The colour below is taken from the same field, so label
               // and colour agree.
               return QVariant(QStringLiteral("D") + QString::number(static_cast<std::int64_t>(numberIn(r, "distance", 1))));
           }},
          {"color",
           [](const Json &r, int) {
               return QVariant(referralArgbText(commissionDistanceColor(static_cast<std::int64_t>(numberIn(r, "distance", 1)))));
           }},
          {"date",
           [this](const Json &r, int) {
               // An absent created_at must not be looked up with operator[] on a const Json, so a
               // null value is passed on and commissionDateText decides what a missing date looks
               // like. The texts are asked for as the row is built, so a rebuild after a language
               // change picks up the new ones.
               return QVariant(commissionDateText(texts(), r.is_object() && r.contains("created_at") ? r["created_at"] : Json()));
           }},
          {"amountText",
           [](const Json &r, int) { return QVariant(QStringLiteral("+") + formatAudCents(numberIn(r, "amount"))); }},
      })
{
    // Connected in the constructor and therefore ahead of later listeners, so the lists are
    // already rebuilt when those hear the same signal.
    connect(this, &ReferralScreenState::viewChanged, this, &ReferralScreenState::showLists);
    // Amounts are formatted into the rows as text, so a new prefix shows only after the rows are
    // built again.
    connect(&audPrefixNotifier(), &AudPrefixNotifier::changed, this, &ReferralScreenState::viewChanged);
}

ReferralScreenState::~ReferralScreenState() = default;

// Null both before the lookup has succeeded and after the holder has been destroyed, since
// m_account is a QPointer. Callers have to test the result on each use.
ApiProvider *ReferralScreenState::account() const { return qobject_cast<ApiProvider *>(m_account.data()); }

// Prefers the texts provided for this item and falls back to the shared instance. Callers use the
// result without a null check.
const AppLocalizations *ReferralScreenState::texts() const
{
    const AppLocalizations *t = AppLocalizations::of(this);
    return t ? t : Localization::instance()->texts();
}

// Tried from componentComplete, on entering a window and at each loadSection, because the item may
// not yet sit below the holders the first time. Once a holder is found the early return keeps the
// areas from being followed twice.
void ReferralScreenState::findHolders()
{
    if (m_account)
        return;
    m_account = lookupApiProvider(this);
    if (m_account) {
        followAreas(account(), area::Session | area::Busy | area::Wallet | area::Referral | area::Catalogue | area::Texts, this,
                    [this] { emit viewChanged(); });
        // Properties read before this point gave their values for no account, so they have to be
        // read again now.
        emit viewChanged();
    }
}

void ReferralScreenState::componentComplete()
{
    QQuickItem::componentComplete();
    findHolders();
}

void ReferralScreenState::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change != ItemSceneChange)
        return;
    // The window is null when the item leaves its scene. live() reads this flag, so banners of
    // late results stop from then on.
    m_inWindow = value.window != nullptr;
    if (!m_inWindow)
        return;
    findHolders();
    // An item can leave a window and enter one again; the entry animation and the first load
    // belong to the first entry only.
    if (m_started)
        return;
    m_started = true;
    m_entryAnimation.start(ReferralScreenTimings::entry, [this](double) { emit entryProgressChanged(); });
    // Section 0 after the first frame.
    QPointer<ReferralScreenState> self(this);
    // Queued, so the load starts from the event loop and not in the middle of the scene change.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                fireAndForget(self->loadSection(0), kReferralTag);
        },
        Qt::QueuedConnection);
}

// Existing is not enough for showing a banner: the object can outlast its place in the window or
// on the route stack. Coroutines therefore test their QPointer first and live() second.
bool ReferralScreenState::live() const { return m_inWindow && AppRouter::instance().hasPage(QStringLiteral("/referral")); }

void ReferralScreenState::setCurrentIndex(int index)
{
    // Sections are numbered 0 to 3, the numbers loadSection switches on. Choosing the current one
    // again changes nothing and loads nothing.
    if (index < 0 || index > 3 || index == m_index)
        return;
    m_index = index;
    emit currentIndexChanged();
    fireAndForget(loadSection(index), kReferralTag);
}

void ReferralScreenState::setPeriod(const QString &period)
{
    if (period == m_period)
        return;
    m_period = period;
    // The period only selects among statistics already held, in earningsText() and
    // earningsLabel(), so a signal is enough and nothing is fetched.
    emit viewChanged();
}

QVariantList ReferralScreenState::loadedSectionsVariant() const
{
    QVariantList out;
    for (int s : m_loaded)
        out.append(s);
    return out;
}

void ReferralScreenState::markLoaded(int section)
{
    // The insert reports true only for a new number, so marking section 0 from the levels load and
    // again from its own load signals once.
    if (m_loaded.insert(section).second)
        emit loadedChanged();
}

// Fetches into the holders and returns no data; the page learns of new values through the followed
// areas. A section's own mark is set after its waits, so a load that throws leaves it unmarked and
// the next visit tries again.
QCoro::Task<void> ReferralScreenState::loadSection(int section, bool force)
{
    findHolders();
    QPointer<ApiProvider> p = account();
    // Returning here without a mark means that a section opened while signed out is fetched on a
    // later call.
    if (!p || !p->isAuthenticated())
        co_return;
    if (!force && m_loaded.count(section))
        co_return;
    QPointer<ReferralScreenState> self(this);
    switch (section) {
    case 0: {
        // Both tasks are created before either is awaited. A QCoro task runs at once up to its
        // first suspension, so the two loads overlap instead of queueing.
        auto code = p->walletHolder().loadReferralCode();
        auto rule = p->catalogueHolder().loadReferralRule();
        co_await code;
        co_await rule;
        break;
    }
    case 1: {
        // Sections 0 and 2 count as loaded as soon as their loads start here.
        std::vector<QCoro::Task<void>> loads;
        // The level cards also draw on the wallet's tier and downline, so this section starts the
        // loads of sections 0 and 2 unless they are marked. With an empty set four loads start;
        // with both marked only loadReferralRules does.
        if (!m_loaded.count(0)) {
            loads.push_back(p->walletHolder().loadReferralCode());
            loads.push_back(p->catalogueHolder().loadReferralRule());
            markLoaded(0);
        }
        loads.push_back(p->catalogueHolder().loadReferralRules());
        if (!m_loaded.count(2)) {
            loads.push_back(p->walletHolder().loadDownline());
            markLoaded(2);
        }
        // The loads are already running, so this only waits for them. The loop takes references
        // because a task cannot be copied.
        for (auto &load : loads)
            co_await load;
        break;
    }
    case 2: {
        auto downline = p->walletHolder().loadDownline();
        co_await downline;
        break;
    }
    case 3: {
        // Only this load is told about force. For the other sections force merely skips the check
        // of the loaded set above.
        auto commissions = p->walletHolder().loadCommissions(force);
        co_await commissions;
        break;
    }
    default:
        co_return;
    }
    if (self)
        self->markLoaded(section);
}

// Emptying the whole set makes the other tabs fetch again when next opened, while the current one
// is fetched right away. It also lets a refresh of section 1 repeat the loads it shares with
// sections 0 and 2.
QCoro::Task<void> ReferralScreenState::onRefresh()
{
    m_loaded.clear();
    emit loadedChanged();
    QPointer<ReferralScreenState> self(this);
    auto load = loadSection(m_index, true);
    co_await load;
    if (self) {
        emit self->viewChanged();
        emit self->refreshFinished();
    }
}

void ReferralScreenState::refresh() { fireAndForget(onRefresh(), kReferralTag); }

void ReferralScreenState::back()
{
    tapFeedback();
    // With nothing left to pop, the profile page is the way out.
    if (!AppRouter::instance().pop())
        AppRouter::instance().go(QStringLiteral("/profile"));
}

// --- code tab ---

QString ReferralScreenState::code() const { return account() ? account()->walletHolder().referralCode() : QString(); }

bool ReferralScreenState::codeValid() const { return isValidReferralCode(code()); }

QVariantMap ReferralScreenState::tierBadge() const
{
    // Tier 1 stands in while there is no account, so the badge still has a row to show. The cast
    // below would turn a negative index into a huge one, so the table access relies on
    // referralTierIndex giving a valid row.
    const int index = referralTierIndex(account() ? account()->walletHolder().referralTier() : 1);
    const ReferralTierRow &row = referralTierTable()[static_cast<std::size_t>(index)];
    return {{QStringLiteral("index"), index},
            {QStringLiteral("icon"), referralTierIcon(QString::fromLatin1(row.icon))},
            {QStringLiteral("name"), referralTierName(texts(), QString::fromLatin1(row.name))},
            {QStringLiteral("color"), referralArgbText(row.color)}};
}

// Needs both a domain and a valid code. The empty string otherwise returned is what makes
// inviteLink() fall back to the website link.
QString ReferralScreenState::shortLink() const
{
    const auto domain = firstReferralDomainOf(account());
    return domain && codeValid() ? buildReferralShortLink(code(), *domain) : QString();
}

QString ReferralScreenState::websiteLink() const { return buildReferralLink(code()); }

QString ReferralScreenState::inviteLink() const
{
    const QString s = shortLink();
    return s.isEmpty() ? websiteLink() : s;
}

double ReferralScreenState::bonusDays() const
{
    return referralBonusDays(account() ? account()->catalogueHolder().bonuses() : Json::array());
}

void ReferralScreenState::copyCode()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(code());
    tapFeedback();
    if (live())
        QevMessenger::success(this, texts()->codeCopied());
}

void ReferralScreenState::copyLink(const QString &link)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(link);
    tapFeedback();
    if (live())
        QevMessenger::success(this, texts()->linkCopied());
}

// The coroutine takes its strings by value, so they live in its own frame and do not depend on the
// caller's reference.
void ReferralScreenState::shareInviteTextTapped(const QString &link)
{
    tapFeedback();
    fireAndForget(shareInviteText(code(), link), kReferralTag);
}

// Link and code are read at the tap, so a change in the holder during the capture does not alter
// what is shared.
void ReferralScreenState::shareInviteCardTapped()
{
    tapFeedback();
    fireAndForget(shareInviteCard(inviteLink(), code()), kReferralTag);
}

void ReferralScreenState::saveInviteCardTapped()
{
    warningFeedback();
    fireAndForget(saveInviteCardToGallery(code()), kReferralTag);
}

// Given in global coordinates. While the anchor is missing or has no size, a one by one rectangle
// at the origin stands in, so the result is never empty.
QRectF ReferralScreenState::shareOrigin() const
{
    if (!m_anchor || m_anchor->width() <= 0 || m_anchor->height() <= 0)
        return QRectF(0, 0, 1, 1);
    return QRectF(m_anchor->mapToGlobal(QPointF(0, 0)), m_anchor->size());
}

// Failures of the capture come back as empty bytes, with the banner shown here while the page is
// live. Callers can therefore stop quietly on an empty result and must not add a message of their
// own.
QCoro::Task<QByteArray> ReferralScreenState::captureCard()
{
    QPointer<ReferralScreenState> self(this);
    QPointer<QQuickItem> target = m_capture;
    if (!target || !target->window() || !target->isVisible() || target->width() <= 0) {
        if (live())
            QevMessenger::error(this, texts()->unableToCaptureQrCode());
        co_return QByteArray();
    }
    // A card of 300 by 400 units is rendered at 900 by 1200 pixels.
    const QSize size = (target->size() * kReferralCaptureRatio).toSize();
    QSharedPointer<QQuickItemGrabResult> grab = target->grabToImage(size);
    QByteArray png;
    // grabToImage returns null when it cannot start. Otherwise the image is filled in only by the
    // time ready is emitted, and the shared pointer keeps the result alive across the wait.
    if (grab) {
        auto ready = qCoro(grab.data(), &QQuickItemGrabResult::ready);
        co_await ready;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!grab->image().isNull())
            grab->image().save(&buffer, "PNG");
    }
    if (!self)
        co_return QByteArray();
    // No grab, a null image and a failed encoding all leave the bytes empty and end in this one
    // message.
    if (png.isEmpty() && self->live())
        QevMessenger::error(self, self->texts()->failedToGenerateImage());
    co_return png;
}

QCoro::Task<void> ReferralScreenState::shareInviteCard(QString text, QString code)
{
    QPointer<ReferralScreenState> self(this);
    try {
        auto capture = captureCard();
        const QByteArray png = co_await capture;
        if (!self || png.isEmpty())
            co_return;
        ShareRequest request;
        request.text = text;
        request.files.push_back({png, QStringLiteral("image/png"), QStringLiteral("tarnvale_referral_%1.png").arg(code)});
        // Read after the wait, so it reflects where the anchor is now and not where it was at the
        // tap.
        request.origin = self->shareOrigin();
        SystemShare::share(request);
    } catch (const std::exception &e) {
        if (self && self->live())
            QevMessenger::error(self, QStringLiteral("Failed to share: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> ReferralScreenState::saveInviteCardToGallery(QString code)
{
    QPointer<ReferralScreenState> self(this);
    try {
        // Access is requested only if it is not already there, and before the capture, so a
        // refusal costs no rendering.
        if (!PhotoLibrary::hasAccess() && !PhotoLibrary::requestAccess()) {
            if (live())
                QevMessenger::error(this, texts()->permissionDeniedSaveImages());
            co_return;
        }
        auto capture = captureCard();
        const QByteArray png = co_await capture;
        if (!self || png.isEmpty())
            co_return;
        // The milliseconds keep cards saved at different times from sharing one name.
        const QString name = QStringLiteral("tarnvale_referral_%1_%2").arg(code).arg(Clock::instance().now().millisSinceEpoch());
        PhotoLibrary::saveImage(png, kReferralAlbum, name);
        if (self->live())
            QevMessenger::success(self, QStringLiteral("QR code saved to gallery"));
    } catch (const std::exception &e) {
        if (self && self->live())
            QevMessenger::error(self, QStringLiteral("Failed to save: ") + QString::fromUtf8(e.what()));
    }
}

// Contains no co_await: the closing co_return makes it a coroutine, and the body runs to its end
// within the call. That is why it uses this directly; a wait added before the last use would call
// for a QPointer as in shareInviteCard.
QCoro::Task<void> ReferralScreenState::shareInviteText(QString code, QString link)
{
    try {
        ShareRequest request;
        request.text = texts()->referralCodeLabel() + QLatin1Char(' ') + code + QLatin1Char('\n') + link;
        request.origin = shareOrigin();
        // Without a share target the link only went to the clipboard: say so, as its copy icon does.
        if (SystemShare::share(request) == ShareOutcome::copied && live())
            QevMessenger::success(this, texts()->linkCopied());
    } catch (const std::exception &e) {
        if (live())
            QevMessenger::error(this, QStringLiteral("Failed to share: ") + QString::fromUtf8(e.what()));
    }
    co_return;
}

// --- levels tab ---

QVariant ReferralScreenState::firstCommissionPercent() const
{
    const auto p = account() ? account()->catalogueHolder().firstCommissionPercent() : std::nullopt;
    // An invalid QVariant reaches QML as undefined, which keeps an unknown percentage apart from a
    // real 0.
    return p ? QVariant::fromValue(static_cast<qint64>(*p)) : QVariant();
}

namespace {

// hasTiers(), showLevels() and nextTier() each build the view afresh from the same inputs, so they
// agree as long as the holder does not change in between. Without a holder the input keeps its
// defaults.
ReferralLevelsView referralLevelsOf(const ApiProvider *p, const AppLocalizations *t)
{
    ReferralLevelsInput in;
    if (p) {
        in.tier = p->walletHolder().referralTier();
        in.tiers = p->catalogueHolder().referralRewardTiers();
        in.countsByLevel = p->walletHolder().downlineCountsByLevel();
        in.joinedThisMonth = p->walletHolder().downlineJoinedThisMonth();
        in.commissionStats = p->walletHolder().commissionStats();
    }
    return buildReferralLevels(t, in);
}

} // namespace

bool ReferralScreenState::hasTiers() const { return referralLevelsOf(account(), texts()).hasTiers; }

void ReferralScreenState::showLevels()
{
    QVariantList out;
    // Looping over a member of the returned view keeps that temporary alive for the whole loop.
    // The index entry goes into the maps but is not among the roles m_levels is given in the
    // header.
    for (const ReferralLevelCard &c : referralLevelsOf(account(), texts()).cards)
        out.append(QVariantMap{{QStringLiteral("index"), c.index},
                               {QStringLiteral("name"), c.name},
                               {QStringLiteral("members"), c.members},
                               {QStringLiteral("newThisMonth"), c.newThisMonth},
                               {QStringLiteral("commissionText"), formatAudCents(c.commissionCents)},
                               {QStringLiteral("rateText"), QString::number(c.commissionRate) + QLatin1Char('%')},
                               {QStringLiteral("icon"), c.icon},
                               {QStringLiteral("color"), referralArgbText(c.color)}});
    m_levels.setMaps(std::move(out));
}

QVariantMap ReferralScreenState::nextTier() const
{
    const ReferralLevelsView view = referralLevelsOf(account(), texts());
    // An empty map tells the page that there is no further tier.
    if (!view.next)
        return {};
    const NextTierCard &n = *view.next;
    const ReferralTierRow &row = referralTierTable()[static_cast<std::size_t>(n.styleIndex)];
    QVariantMap members = referralRequirementMap(n.members);
    // With 3 of 5 members the text reads 3 / 5.
    members.insert(QStringLiteral("text"),
                   QString::number(n.members.value) + QStringLiteral(" / ") + QString::number(n.members.threshold));
    QVariantMap commission = referralRequirementMap(n.commission);
    commission.insert(QStringLiteral("text"),
                      formatAudCents(n.commission.value) + QStringLiteral(" / ") + formatAudCents(n.commission.threshold));
    return {{QStringLiteral("name"), referralTierName(texts(), n.name)},
            {QStringLiteral("icon"), referralTierIcon(QString::fromLatin1(row.icon))},
            {QStringLiteral("color"), referralArgbText(row.color)},
            {QStringLiteral("members"), members},
            {QStringLiteral("commission"), commission}};
}

// --- downline tab ---

void ReferralScreenState::showLists()
{
    showLevels();
    const ApiProvider *p = account();
    // The rank shown is the position in this result, so the order must not be changed afterwards.
    // Without an account the list is rebuilt from an empty object.
    const Json ranked = rankDownline(p ? p->walletHolder().downline() : Json::object());
    m_downline.setMaps(m_downlineRows.rowsOf(std::vector<Json>(ranked.begin(), ranked.end())));
    std::vector<Json> newest;
    if (p) {
        for (const Commission &c : p->walletHolder().commissions()) {
            // Takes the first ten in the holder's order without sorting, so that order has to be
            // newest first. historyCount() still counts them all: 25 commissions give 10 rows and
            // a count of 25.
            if (newest.size() == 10)
                break;
            newest.push_back(c.toJson());
        }
    }
    m_history.setMaps(m_historyRows.rowsOf(newest));
}

// --- earnings tab ---

QString ReferralScreenState::earningsText() const
{
    return formatAudCents(earningsAmount(account() ? account()->walletHolder().commissionStats() : Json::object(), m_period));
}

QString ReferralScreenState::earningsLabel() const
{
    // Any period other than month is labelled as the total.
    return m_period == QLatin1String("month") ? texts()->thisMonth() : texts()->totalEarnings();
}

int ReferralScreenState::historyCount() const
{
    return account() ? static_cast<int>(account()->walletHolder().commissions().size()) : 0;
}

} // namespace tv
