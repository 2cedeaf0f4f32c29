#pragma once
// A real X server for the host's tests (Xvfb, a window manager on it when asked) and what a
// window manager or a user does to the host's window through it: find it by its process, send the
// close button's WM_DELETE_WINDOW or have the manager close it, cover it with another window, read
// the stacking order.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include "testkit/test_async.h"

namespace tv::test {

class XDisplay {
public:
    ~XDisplay()
    {
        if (m_manager.state() != QProcess::NotRunning) {
            m_manager.kill();
            m_manager.waitForFinished();
        }
        if (m_connection)
            xcb_disconnect(m_connection);
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }
    static QString serverProgram() { return QStandardPaths::findExecutable(QStringLiteral("Xvfb")); }
    static QString managerProgram() { return QStandardPaths::findExecutable(QStringLiteral("openbox")); }

    // A window manager on the started server; false when it did not take the screen.
    bool startWindowManager()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        m_manager.setProcessEnvironment(environment);
        m_manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_manager.setStandardOutputFile(QProcess::nullDevice());
        m_manager.start(managerProgram(), {QStringLiteral("--sm-disable")});
        if (!m_manager.waitForStarted())
            return false;
        // A manager that runs names its check window on the root.
        if (!waitUntil([&] { return !windowProperty(m_root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).empty(); }, 20000))
            return false;
        // It names that window before it takes over the mapping of windows: a window mapped
        // before that stays unmanaged for good. A window of our own is mapped again until the
        // manager lists it among its clients.
        const xcb_window_t probe = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, probe, m_root, 0, 0, 64, 64, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const auto managed = [&] {
            const auto clients = windowProperty(m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
            return std::find(clients.begin(), clients.end(), probe) != clients.end();
        };
        bool managing = false;
        for (int round = 0; round < 40 && !managing; ++round) {
            xcb_unmap_window(m_connection, probe);
            xcb_map_window(m_connection, probe);
            xcb_flush(m_connection);
            managing = waitUntil(managed, 500);
        }
        xcb_destroy_window(m_connection, probe);
        xcb_flush(m_connection);
        return managing;
    }

    // Starts a server on a free display; false when it did not come up.
    bool start()
    {
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        // -displayfd 1: the server picks a free display and writes its number.
        m_server.start(serverProgram(),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                        QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1600x1000x24")});
        if (!m_server.waitForStarted())
            return false;
        QString number;
        if (!waitUntil(
                [&] {
                    number += QString::fromLatin1(m_server.readAllStandardOutput());
                    return number.contains(QLatin1Char('\n'));
                },
                20000))
            return false;
        m_name = QLatin1Char(':') + number.trimmed();
        m_connection = xcb_connect(m_name.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        return true;
    }
    void kill()
    {
        if (m_connection) {
            xcb_disconnect(m_connection);
            m_connection = nullptr;
        }
        m_server.kill();
        m_server.waitForFinished();
    }
    const QString &name() const { return m_name; }

    // The mapped top-level windows, bottom to top of the stacking order.
    std::vector<xcb_window_t> mappedWindows()
    {
        std::vector<xcb_window_t> out;
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        if (!tree)
            return out;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_window_attributes_reply_t *attributes =
                xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                out.push_back(children[i]);
            std::free(attributes);
        }
        std::free(tree);
        return out;
    }
    // The mapped window that process `pid` put up (its _NET_WM_PID), inside a manager's frame or not.
    std::optional<xcb_window_t> windowOf(qint64 pid)
    {
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        std::vector<xcb_window_t> candidates = mappedWindows();
        if (m_manager.state() != QProcess::NotRunning)
            candidates = windowProperty(m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
        for (xcb_window_t w : candidates) {
            if (!isViewable(w))
                continue;
            xcb_get_property_reply_t *p = xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            const bool match = p && xcb_get_property_value_length(p) == 4
                && *static_cast<const quint32 *>(xcb_get_property_value(p)) == quint32(pid);
            std::free(p);
            if (match)
                return w;
        }
        return std::nullopt;
    }
    // What a window manager sends when its close button is pressed.
    void sendClose(xcb_window_t window)
    {
        sendMessage(window, window, "WM_PROTOCOLS", atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME, XCB_EVENT_MASK_NO_EVENT);
    }
    // What the manager's close button does: the manager is asked to close the window, and it
    // sends the window WM_DELETE_WINDOW itself. The 2: asked by the user's tool, not by an
    // application.
    void closeThroughManager(xcb_window_t window)
    {
        sendMessage(m_root, window, "_NET_CLOSE_WINDOW", XCB_CURRENT_TIME, 2,
                    XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    }
    void sendMessage(xcb_window_t to, xcb_window_t about, const char *type, uint32_t first, uint32_t second, uint32_t mask)
    {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = about;
        event.type = atom(type);
        event.data.data32[0] = first;
        event.data.data32[1] = second;
        xcb_send_event(m_connection, 0, to, mask, reinterpret_cast<const char *>(&event));
        xcb_flush(m_connection);
    }
    // Another client's window over the whole screen, on top of the stacking order.
    xcb_window_t cover()
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        const quint32 values[] = {1}; // override-redirect: mapped as is, no manager asked
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 1600, 1000, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_connection, window);
        xcb_flush(m_connection);
        return window;
    }

private:
    bool isViewable(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return viewable;
    }
    std::vector<xcb_window_t> windowProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
    {
        std::vector<xcb_window_t> out;
        xcb_get_property_reply_t *p =
            xcb_get_property_reply(m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 1024), nullptr);
        if (p && p->format == 32) {
            const auto *values = static_cast<const xcb_window_t *>(xcb_get_property_value(p));
            out.assign(values, values + xcb_get_property_value_length(p) / 4);
        }
        std::free(p);
        return out;
    }
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, quint16(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    QProcess m_server;
    QProcess m_manager;
    QString m_name;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};

} // namespace tv::test
