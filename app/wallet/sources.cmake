# The wallet page, the withdrawal form and the payout currencies.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/payout_currencies.h
  ${CMAKE_CURRENT_LIST_DIR}/payout_currencies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wallet_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/wallet_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wallet_transactions.h
  ${CMAKE_CURRENT_LIST_DIR}/wallet_transactions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/withdrawal_mark.h
  ${CMAKE_CURRENT_LIST_DIR}/withdrawal_mark.cpp
  ${CMAKE_CURRENT_LIST_DIR}/withdrawal_form.h
  ${CMAKE_CURRENT_LIST_DIR}/withdrawal_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/withdrawal_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/withdrawal_screen.cpp
)
tarnvale_qml(
  qml/WalletScreen.qml
  qml/WalletBalanceCard.qml
  qml/WalletTransactionDetail.qml
  qml/WithdrawalSheet.qml
  qml/WithdrawalForm.qml
  qml/WithdrawalField.qml
  qml/WithdrawalSummary.qml
)
