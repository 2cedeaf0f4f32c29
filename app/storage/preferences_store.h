#pragma once
// The App's key-value preferences: texts, integers and booleans in a "key=kind:value" text file
// that only the user can read (0600). Each value is stored with its kind, so a getter of another
// kind answers none. Keys are kept exactly as given, dots, slashes and all.
//
// Every change is on disk when the setter returns, written as a whole new file that replaces the
// old one (never a half-written file). A Batch gathers the changes of one operation into one
// such write. A file that is not in this format is moved aside and the store starts empty; a
// file that can be read but not written is read, and changes are kept for this run only.
//
// A batch marked keepDue() (the account wipe) is not taken back when it cannot be written: its
// changes stay, are due, and go with the next write that succeeds. Until then an empty marker
// beside the file (it needs no room on a full disk) tells the next start that the file still
// holds what the due changes took out.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include "core/errors.h"

struct stat;

namespace tv {

// The preferences file cannot be opened, read or written.
class PreferencesError : public Exception {
public:
    using Exception::Exception;
};

class PreferencesStore {
public:
    ~PreferencesStore();
    PreferencesStore(const PreferencesStore &) = delete;
    PreferencesStore &operator=(const PreferencesStore &) = delete;

    // <user config folder>/tarnvale/preferences.ini
    static QString defaultPath();

    // Opens (creating when needed) the file at `path`; throws PreferencesError when it cannot be
    // created, opened or read.
    static QCoro::Task<std::unique_ptr<PreferencesStore>> open(QString path = defaultPath());
    // A store that keeps its values in memory only: the fall-back when the file cannot be opened.
    static std::unique_ptr<PreferencesStore> openInMemory();

    // The file, or empty for the in-memory store.
    const QString &path() const { return m_path; }
    // The file could be read but not written: changes last for this run only.
    bool isReadOnly() const { return m_readOnly; }
    // Where an unreadable file was moved at open; empty when none was.
    const QString &movedAsidePath() const { return m_movedAside; }
    // Files written so far (each write replaces the whole file).
    std::uint64_t fileWrites() const { return m_fileWrites; }
    // The marker of due changes was there at open: the file still holds what a wipe of an
    // earlier run took out. True at each holder's first question, so each makes its part of the
    // wipe again once.
    bool claimDueWipe(const QString &holder);
    // The file holds an account's data that nobody may restore (that account turned out signed
    // out): from now on claimDueWipe answers as with the marker, for each holder yet to ask.
    void requireWipeAtRestore() { m_wipeDueAtOpen = true; }
    // Changes kept by a batch that could not be written, waiting for the next write.
    bool hasDueChanges() const { return !m_due.empty(); }
    // Due batches whose changes could be kept in no form: neither written nor marked (a file
    // this process may not write beside a folder that takes no marker, a disk without a free
    // file slot). What they took out stays in the file for the next start.
    std::uint64_t unkeptWipes() const { return m_unkeptWipes; }

    std::optional<QString> getString(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    bool containsKey(const QString &key) const;
    QStringList keys() const;

    // Each throws PreferencesError when the change cannot be written to disk (the change is then
    // taken back), or for an empty key. Inside a Batch they only change the values in memory.
    void setString(const QString &key, const QString &value);
    void setInt(const QString &key, qint64 value);
    void setBool(const QString &key, bool value);
    void remove(const QString &key);
    void clear();

    // Gathers every change made while it lives into one write of the file, made by commit() or,
    // failing that, when it ends. Batches nest; the outermost one writes.
    class Batch {
    public:
        explicit Batch(PreferencesStore &store);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;
        // Writes now (outermost batch only); throws PreferencesError, having taken the changes
        // back, when the file cannot be written.
        void commit();
        // The changes made while it lives are kept when the write fails, and written with the
        // next write that succeeds; commit() still throws.
        void keepDue();

    private:
        PreferencesStore &m_store;
        bool m_done = false;
    };

private:
    explicit PreferencesStore(QString path);

    std::optional<QString> raw(const QString &key) const;
    void write(const QString &key, std::optional<QString> tagged);
    void changed();
    void flush();
    void warnNotPersisted();
    bool keepingDue() const;
    QString dueMarkerPath() const;
    void setDueMarker(bool due);

    QString m_path;
    std::map<QString, QString> m_values;    // what the getters answer
    std::map<QString, QString> m_committed; // what the file holds
    bool m_readOnly = false;
    bool m_warnedReadOnly = false;
    bool m_dirty = false;
    int m_batchDepth = 0;
    bool m_keepDue = false;
    // Kept changes not yet in the file: key -> its new tagged value, none for a removal.
    std::map<QString, std::optional<QString>> m_due;
    bool m_wipeDueAtOpen = false;
    std::set<QString> m_dueWipeClaims;
    bool m_dueMarked = false;       // the marker is on disk
    bool m_dueBatchWritten = false; // the flush under way is a due batch's
    bool m_readOnlyDue = false;     // a due batch changed values of a file it cannot write
    std::uint64_t m_unkeptWipes = 0;
    std::uint64_t m_fileWrites = 0;
    QString m_movedAside;
    // The file as last read or written, to notice another writer.
    struct FileIdentity {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modifiedNs = 0;
        bool operator==(const FileIdentity &) const = default;
    };
    std::optional<FileIdentity> m_identity;
    static FileIdentity identityOf(const struct stat &st);
};

} // namespace tv
