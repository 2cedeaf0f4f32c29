pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The membership shop: membership status, the plans to buy and the bonus rewards.
PageScaffold {
    id: screen
    objectName: "ShopScreen"
    property var pageInfo: ({})
    readonly property var texts: Localization.texts
    readonly property var account: shopState.apiProvider

    ShopScreenState {
        id: shopState
        objectName: "shop-state"
    }

    LoadingSpinner {
        objectName: "shop-loading-frame"
        visible: !screen.account
        anchors.centerIn: parent
        size: 24
        strokeWidth: 2.5
    }

    RefreshablePage {
        id: page
        objectName: "shop-page"
        visible: !!screen.account
        anchors.fill: parent
        color: "transparent"
        refresh: function() { shopState.refreshTapped() }

        PageHeader {
            width: page.contentWidth
            title: screen.texts.shop
            NoticePopupScheduler {
                objectName: "shop-notice-bell"
            }
            AppButton {
                id: shopRefresh
                objectName: "shop-refresh"
                kind: "text"
                glyph: Icons.refresh
                // The bell's size beside it.
                glyphSize: 20
                implicitWidth: shopRefresh.sm.size(40)
                implicitHeight: shopRefresh.sm.size(40)
                Accessible.name: screen.texts.refresh
                callback: function() { shopState.refreshTapped() }
            }
        }

        ShopLayout {
            width: page.contentWidth
            membership: MembershipCard {
                shop: shopState
                texts: screen.texts
            }
            plans: CollapsibleSection {
                objectName: "shop-plans-section"
                title: screen.texts.chooseMembershipPackage
                icon: 0xe8f7
                expanded: shopState.plansExpanded
                toggleCallback: function() { shopState.togglePlans() }
                contentView: Item {
                    id: plansBox
                    // Working while the plans load, the page's own first load included: "no
                    // products" only once it is over.
                    readonly property bool working: (screen.account && screen.account.isLoading)
                                                    || (shopState.loading && shopState.plans.count === 0 && !shopState.serverUnreachable)
                    implicitHeight: working ? 48 : shopState.plans.count > 0 ? grid.implicitHeight : noPlans.height
                    LoadingSpinner {
                        objectName: "shop-plans-loading"
                        visible: plansBox.working
                        anchors.horizontalCenter: parent.horizontalCenter
                    }
                    ResponsiveGrid {
                        id: grid
                        objectName: "shop-plan-grid"
                        visible: !plansBox.working && shopState.plans.count > 0
                        width: parent.width
                        Repeater {
                            model: shopState.plans
                            ProductCard {
                                id: card
                                required property var model
                                required property int index
                                objectName: "shop-product-" + model.id
                                title: model.title
                                description: model.description
                                badgeText: model.badge
                                actionLabel: screen.texts.purchase
                                tapCallback: function() { shopState.productTapped(card.index) }
                                // At the start edge by name, so Latin-script prices follow a mirrored
                                // window like the texts around them.
                                priceView: Column {
                                    spacing: 3
                                    Text {
                                        width: parent.width
                                        horizontalAlignment: Text.AlignLeft
                                        visible: card.model.usdStrike.length > 0
                                        text: card.model.usdStrike
                                        font.pixelSize: 12
                                        font.strikeout: true
                                        color: AppTheme.alpha(AppTheme.onSurface, 0.5)
                                    }
                                    Text {
                                        width: parent.width
                                        horizontalAlignment: Text.AlignLeft
                                        visible: card.model.usdPrice.length > 0
                                        text: card.model.usdPrice
                                        font.pixelSize: 16
                                        font.weight: Font.DemiBold
                                        color: AppTheme.onSurface
                                    }
                                    Text {
                                        width: parent.width
                                        horizontalAlignment: Text.AlignLeft
                                        visible: card.model.audStrike.length > 0
                                        text: card.model.audStrike
                                        font.pixelSize: 12
                                        font.strikeout: true
                                        color: AppTheme.alpha(AppTheme.onSurface, 0.5)
                                    }
                                    Text {
                                        width: parent.width
                                        horizontalAlignment: Text.AlignLeft
                                        objectName: "shop-product-price"
                                        text: card.model.audPrice
                                        font.pixelSize: 16
                                        font.weight: Font.DemiBold
                                        color: AppTheme.onSurface
                                    }
                                }
                            }
                        }
                    }
                    Rectangle {
                        id: noPlans
                        objectName: "shop-no-plans"
                        visible: !plansBox.working && shopState.plans.count === 0
                        width: parent.width
                        height: 56
                        radius: 12
                        color: AppTheme.alpha(AppTheme.primary, 0.05)
                        Text {
                            anchors.centerIn: parent
                            objectName: "shop-no-plans-text"
                            width: parent.width - 24
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: shopState.serverUnreachable ? screen.texts.serverCannotBeReached : screen.texts.noProductsAvailable
                            font.pixelSize: 14
                            color: AppTheme.alpha(AppTheme.onSurface, 0.6)
                        }
                    }
                }
            }
            bonuses: CollapsibleSection {
                objectName: "shop-bonus-section"
                title: screen.texts.bonus
                icon: 0xe8f6
                expanded: shopState.bonusesExpanded
                toggleCallback: function() { shopState.toggleBonuses() }
                contentView: Item {
                    implicitHeight: screen.account && screen.account.catalogueHolder.isLoadingBonuses ? 48
                                    : shopState.bonuses.count > 0 ? bonusColumn.implicitHeight : noBonuses.height
                    LoadingSpinner {
                        visible: screen.account && screen.account.catalogueHolder.isLoadingBonuses
                        anchors.horizontalCenter: parent.horizontalCenter
                    }
                    Column {
                        id: bonusColumn
                        visible: !(screen.account && screen.account.catalogueHolder.isLoadingBonuses) && shopState.bonuses.count > 0
                        width: parent.width
                        spacing: 12
                        Repeater {
                            model: shopState.bonuses
                            BonusCard {
                                id: bonusCard
                                required property var model
                                width: bonusColumn.width
                                bonus: model
                                tapCallback: function() { shopState.bonusTapped(bonusCard.model.name) }
                            }
                        }
                    }
                    Rectangle {
                        id: noBonuses
                        visible: !(screen.account && screen.account.catalogueHolder.isLoadingBonuses) && shopState.bonuses.count === 0
                        width: parent.width
                        height: 56
                        radius: 12
                        color: AppTheme.alpha(AppTheme.primary, 0.05)
                        Text {
                            anchors.centerIn: parent
                            text: screen.texts.noBonusesAvailable
                            font.pixelSize: 14
                            color: AppTheme.alpha(AppTheme.onSurface, 0.6)
                        }
                    }
                }
            }
        }
    }
}
