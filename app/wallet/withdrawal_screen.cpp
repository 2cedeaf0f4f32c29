/*
 * Keeps the state behind the withdrawal form and hands it to the view as ready-made maps and
 * texts. setup takes the balance, the rules and the submit callback and picks the currency; field
 * edits and currency choices then change that state and announce it by signals. A submit runs the
 * field checks, assembles the request and waits for the callback, with m_isSubmitting barring a
 * second one meanwhile. Changes that affect the form as a whole go through rebuild, which also
 * recomputes the notice.
 */
#include "wallet/withdrawal_screen.h"

#include <cmath>

#include "core/async.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "l10n/region/money_format.h"

namespace tv {

// Starts from a zero balance and empty rules, so the getters have a currency list and a selection
// to work on before the real setup.
WithdrawalScreenState::WithdrawalScreenState(QQuickItem *parent) : QQuickItem(parent) { setup(0, Json::object(), {}); }

WithdrawalScreenState::~WithdrawalScreenState() = default;

// The order matters: the initial currency is chosen from the ordered list and the supported codes,
// so both come first. Typed fields and their errors are left as they are.
void WithdrawalScreenState::setup(std::int64_t availableCents, Json rules, SubmitCallback onSubmit)
{
    m_available = availableCents;
    m_rules = rules.is_object() ? std::move(rules) : Json::object();
    m_onSubmit = std::move(onSubmit);
    m_supportedCodes = supportedPayoutCodes(m_rules);
    m_currencies = payoutCurrencyOrder(payoutCurrencyTable());
    m_selected = initialPayoutCurrency(m_currencies, m_supportedCodes);
    rebuild();
}

// Texts in scope for this item win over the application-wide ones.
const AppLocalizations *WithdrawalScreenState::texts() const
{
    const AppLocalizations *t = AppLocalizations::of(this);
    return t ? t : Localization::instance()->texts();
}

// An equal value emits nothing, so a view that writes back what it was just told causes no further
// round.
void WithdrawalScreenState::setField(QString &field, const QString &value)
{
    if (field == value)
        return;
    field = value;
    emit fieldsChanged();
}

// Matches by code and gives -1 when the selection is not in the list.
int WithdrawalScreenState::selectedIndex() const
{
    for (std::size_t i = 0; i < m_currencies.size(); ++i)
        if (m_currencies[i].code == m_selected.code)
            return static_cast<int>(i);
    return -1;
}

QString WithdrawalScreenState::availableText() const { return formatAudCents(static_cast<double>(m_available)); }

void WithdrawalScreenState::rebuild()
{
    // The notice follows the inputs only here, not on every keystroke.
    m_showNotice = allWithdrawalFieldsFilled(m_selected, m_fields);
    emit formChanged();
}

void WithdrawalScreenState::toggleList()
{
    m_listShown = !m_listShown;
    emit formChanged();
}

void WithdrawalScreenState::hideList()
{
    if (!m_listShown)
        return;
    m_listShown = false;
    emit formChanged();
}

// An index outside the list is ignored. Choosing the current currency again also clears its
// fields.
void WithdrawalScreenState::selectCurrency(int index)
{
    if (index < 0 || index >= static_cast<int>(m_currencies.size()))
        return;
    m_listShown = false;
    m_selected = m_currencies[static_cast<std::size_t>(index)];
    // The name is asked for with every currency, so it survives the switch; the other inputs may
    // mean something else in the next one.
    const QString name = m_fields.name;
    m_fields = WithdrawalFields{};
    m_fields.name = name;
    m_errors = WithdrawalFieldErrors{};
    emit fieldsChanged();
    emit errorsChanged();
    // Runs after the fields are cleared: the empty first field makes the filled check fail, which
    // takes the notice away.
    rebuild();
}

// Heights of 80 or less are ignored, and so are changes of up to 1: from 300, 300.5 is dropped and
// 302 is taken. Without that tolerance, a rebuild that shifts the layout slightly could set off
// measurement after measurement.
void WithdrawalScreenState::measuredFreeHeight(qreal free)
{
    if (free > 80 && std::abs(free - m_menuMaxHeight) > 1) {
        m_menuMaxHeight = free;
        rebuild();
    }
}

void WithdrawalScreenState::markClosed() { endLife(); }

void WithdrawalScreenState::submitTapped()
{
    if (!m_isSubmitting)
        fireAndForget(submit(), QStringLiteral("[Withdrawal] "));
}

// Nothing suspends between this test and setting the flag, so a second call on the same thread
// finds it set.
QCoro::Task<void> WithdrawalScreenState::submit()
{
    if (m_isSubmitting)
        co_return;
    // The whole set is replaced, so messages of fields corrected since the last attempt disappear.
    m_errors = validateWithdrawalFields(m_selected, m_fields, texts());
    emit errorsChanged();
    if (m_errors.any())
        co_return;
    m_isSubmitting = true;
    rebuild();
    // Held in the coroutine's own frame, so later edits to the fields do not alter the request
    // while the callback runs.
    const WithdrawalRequest request = assembleWithdrawal(m_selected, m_fields);
    // The item can be destroyed during the wait; this pointer then reads null, where `this` would
    // dangle.
    QPointer<WithdrawalScreenState> self(this);
    std::exception_ptr error;
    if (m_onSubmit) {
        try {
            auto call = m_onSubmit(QPointer<QQuickItem>(this), request);
            co_await call;
        } catch (...) {
            // Kept for later so that a failed submit also releases the form before the error goes
            // on.
            error = std::current_exception();
        }
    }
    // Members are reached only through `self` after the wait, and left alone once the item is gone
    // or no longer live.
    if (self && self->live()) {
        self->m_isSubmitting = false;
        self->rebuild();
    }
    if (error)
        std::rethrow_exception(error);
}

// Entries keep the order of m_currencies, so a row number in the view is the index selectCurrency
// expects.
QVariantList WithdrawalScreenState::currenciesVariant() const
{
    QVariantList list;
    for (const PayoutCurrency &c : m_currencies)
        list.append(QVariantMap{{QStringLiteral("code"), c.code}, {QStringLiteral("label"), c.label()}});
    return list;
}

// The eight keys are present every time; an empty text means no message.
QVariantMap WithdrawalScreenState::errorsVariant() const
{
    return {{QStringLiteral("name"), m_errors.name},       {QStringLiteral("first"), m_errors.first},
            {QStringLiteral("second"), m_errors.second},   {QStringLiteral("third"), m_errors.third},
            {QStringLiteral("address"), m_errors.address}, {QStringLiteral("city"), m_errors.city},
            {QStringLiteral("region"), m_errors.region},   {QStringLiteral("postcode"), m_errors.postcode}};
}

// Labels and hints of bank fields the currency lacks come out as empty texts, so the view can read
// every key without testing for it.
QVariantMap WithdrawalScreenState::formVariant() const
{
    const AppLocalizations *t = texts();
    const PayoutCurrency &c = m_selected;
    const QString code = c.code;
    const auto hintOf = [t](const std::optional<QString> &key) { return key ? bankFieldHint(t, *key) : QString(); };
    const auto labelOf = [t](const std::optional<QString> &key) { return key ? bankFieldLabel(t, *key) : QString(); };
    QVariantMap m;
    m[QStringLiteral("bankFieldCount")] = c.bankFieldCount();
    m[QStringLiteral("firstLabel")] = bankFieldLabel(t, c.firstFieldKey);
    m[QStringLiteral("firstHint")] = bankFieldHint(t, c.firstHintKey);
    m[QStringLiteral("secondLabel")] = labelOf(c.secondFieldKey);
    m[QStringLiteral("secondHint")] = hintOf(c.secondHintKey);
    m[QStringLiteral("thirdLabel")] = labelOf(c.thirdFieldKey);
    m[QStringLiteral("thirdHint")] = hintOf(c.thirdHintKey);
    m[QStringLiteral("needsAddress")] = c.needsAddress;
    m[QStringLiteral("needsCity")] = c.needsCity;
    m[QStringLiteral("hasPostcode")] = c.hasPostcode();
    m[QStringLiteral("regionLabel")] = regionFieldLabel(c, t);
    m[QStringLiteral("regionHint")] = regionFieldHint(c, t);
    m[QStringLiteral("postcodeLabel")] = postcodeFieldLabel(c, t).value_or(QString());
    m[QStringLiteral("postcodeHint")] = postcodeFieldHint(c, t).value_or(QString());
    m[QStringLiteral("nameHint")] =
        code == QLatin1String("CNY") ? (t ? t->enterNamePinyin() : QString()) : (t ? t->enterAccountHolderName() : QString());
    m[QStringLiteral("helpText")] = withdrawalHelpText(c, t);
    m[QStringLiteral("showBankNote")] = code == QLatin1String("HKD");
    m[QStringLiteral("balanceText")] = formatAudCents(static_cast<double>(m_available));
    m[QStringLiteral("feeText")] = QStringLiteral("- ") + formatAudCents(static_cast<double>(withdrawalFeeCents(m_rules)));
    // Rounded to a whole percent: a multiplier of 0.97 shows "3%".
    m[QStringLiteral("conversionText")] = fixedHalfAwayFromZero(conversionFeePercent(m_rules, code), 0) + QStringLiteral("%");
    // Two decimals without digit grouping: 100000 cents, a fee of 500 and a rate of 0.97 show "≈
    // 965.15 AUD".
    m[QStringLiteral("payoutText")] =
        QStringLiteral("≈ ") + fixedHalfAwayFromZero(estimatedPayout(m_available, m_rules, code), 2) + QStringLiteral(" AUD");
    return m;
}

} // namespace tv
