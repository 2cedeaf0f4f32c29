#pragma once
// The server picker: a dialog sheet with the automatic-selection row and one row per country
// of the backend's server list (flag, localized name, node count, best measured latency).
// Choosing a row stores the zone through the account holder and hands it to the dashboard's
// zone change; the picker probes its countries once per opening.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "core/json.h"
#include "core/liveness.h"
#include "shell/kit/row_list_model.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "connection/nodes/latency_probe.h"
#endif

namespace tv {

class ApiProvider;
class CancelToken;
struct LatencyProbeProgress;

struct ServerPickerHooks {
    // The dashboard's zone change (zone: none for automatic selection, forceRefresh, keepZone,
    // restart); awaited after the sheet has closed.
    std::function<QCoro::Task<void>(std::optional<QString>, bool, bool, bool)> onZoneSelected;
    // Reloads the server list: awaited before opening when the list is empty, else run in the
    // background. Default: the account holder's loadServers.
    std::function<QCoro::Task<void>()> reloadServers;
    // Explains why a country is not available. Default: the information dialog with the
    // quota title and explanation.
    std::function<QCoro::Task<void>(QQuickItem *)> showQuotaInfo;
};

// Opens the picker over the window of `context` (the dashboard's region card) and completes
// when it has closed (after the zone change, when a row was chosen).
QCoro::Task<void> openServerPicker(QQuickItem *context, ServerPickerHooks hooks = {});

// One country row's grouping: the backend's country value, its localized name, its entries.
struct CountryGroup {
    QString country;
    QString name;
    int count = 0;
    bool operator==(const CountryGroup &) const = default;
};
// Entries grouped by non-empty "country" (entries without one are left out), sorted by the
// country's name in `languageTag` by plain text comparison.
std::vector<CountryGroup> groupServersByCountry(const Json &servers, const QString &languageTag);

// Holds the hooks between the opener and the sheet; lookups from the sheet pass through it.
class ServerPickerHost : public QQuickItem {
    Q_OBJECT
public:
    explicit ServerPickerHost(ServerPickerHooks hooks, QQuickItem *parent = nullptr);
    const ServerPickerHooks &hooks() const { return m_hooks; }

private:
    ServerPickerHooks m_hooks;
};

class ServerPickerState : public QQuickItem, public Liveness {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY rowsChanged)
    Q_PROPERTY(bool autoSelected READ autoSelected NOTIFY rowsChanged)
    // {country, name, flag, countText, restricted, selected}
    Q_PROPERTY(tv::RowListModel *rows READ rowList CONSTANT)
    Q_PROPERTY(bool probed READ probed NOTIFY latencyChanged)
    // Bumped with every latency change, so badge bindings re-read badgeOf().
    Q_PROPERTY(int latencyRevision READ latencyRevision NOTIFY latencyChanged)

public:
    explicit ServerPickerState(QQuickItem *parent = nullptr);
    ~ServerPickerState() override;
    // While the picker is in a window.
    bool live() const override { return window() != nullptr; }

    bool hasAccount() const { return m_account != nullptr; }
    bool autoSelected() const { return m_autoSelected; }
    const QVariantList &rows() const { return m_rows.maps(); }
    RowListModel *rowList() { return &m_rows; }
    bool probed() const { return m_probed; }
    int latencyRevision() const { return m_latencyRevision; }
    const std::vector<CountryGroup> &groups() const { return m_groups; }

    // {kind: "waiting" | "unreachable" | "slow" | "fast", text}
    Q_INVOKABLE QVariantMap badgeOf(const QString &country) const;
    std::optional<LatencyProbeProgress> progressOf(const QString &country) const;

    Q_INVOKABLE void smartTapped();
    Q_INVOKABLE void countryTapped(const QString &country);
    QCoro::Task<void> chooseSmart();
    QCoro::Task<void> chooseCountry(QString country);

    // The picker's probe run (once; the first frame with servers starts it).
    void startProbeRun();
    // One probe's result for its entry's country.
    void applyProbeResult(const Json &entry, std::optional<int> resultMs);

signals:
    void rowsChanged();
    void latencyChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    ApiProvider *account() const;
    QString languageTag() const;
    void attach();
    void rebuild();
    void scheduleProbeRun();

    QPointer<QObject> m_account;
    QPointer<ServerPickerHost> m_host;
    Json m_servers = Json::array();
    std::vector<CountryGroup> m_groups;
    RowListModel m_rows{{"country", "name", "flag", "countText", "restricted", "selected"}, "country", this};
    bool m_autoSelected = true;
    bool m_probed = false;
    bool m_probeScheduled = false;
    int m_latencyRevision = 0;
    std::map<QString, LatencyProbeProgress> m_progress;
    std::shared_ptr<CancelToken> m_token;
};

} // namespace tv
