# The support desk: the ticket list, the new-ticket form and the open ticket's thread.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ticket_texts.h
  ${CMAKE_CURRENT_LIST_DIR}/ticket_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support_tickets_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/support_tickets_screen.cpp
)
tarnvale_qml(
  qml/SupportTicketsScreen.qml
  qml/TicketCard.qml
  qml/TicketStatusChip.qml
  qml/TicketForm.qml
  qml/TicketTextArea.qml
  qml/TicketThread.qml
  qml/TicketBubble.qml
)
