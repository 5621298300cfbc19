/*
 * Keeps the list of changes of one update transaction on disk as JSON, so that a later process can
 * still undo an interrupted one. The writer replaces the whole journal at once, so a reader finds
 * either the old list or the new one. The reader fills its result only after every entry has
 * passed the path checks. The journal's file name and the backup checks both build on the
 * absolute, cleaned install folder, so a change to that form breaks the match with journals
 * already written.
 */
#include "updater/transaction_journal.h"

#include "updater/file_steps.h"
#include "updater/update_package.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

namespace orvane::update {

namespace {

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Accepts only ASCII digits, where QChar::isDigit would also take digits of other scripts. Empty
// text is refused, so a backup name cannot end right after ".old-".
bool is_digits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// An entry may only name a file under its install folder and that file's own
// backup, so a damaged journal cannot reach anything else.
bool is_sound_entry(const QString& install_root, const TransactionEntry& entry)
{
    if (!is_valid_package_path(entry.path))
        return false;
    // An added file replaced nothing, so a backup on such an entry marks the journal as damaged.
    if (entry.action == QLatin1String("add"))
        return entry.backup.isEmpty();
    if (entry.action != QLatin1String("replace") && entry.action != QLatin1String("remove"))
        return false;
    // With root "/opt/app" and path "bin/tool" the prefix is "/opt/app/bin/tool.old-". The backup
    // "/opt/app/bin/tool.old-17" passes, while "/opt/app/bin/tool.old-17/x" fails because its rest
    // is not all digits.
    const QString prefix = install_target(install_root, entry.path) + QLatin1String(".old-");
    return entry.backup.startsWith(prefix) && is_digits(QStringView(entry.backup).mid(prefix.size()));
}

QJsonObject to_json(const TransactionEntry& entry)
{
    QJsonObject object{{QStringLiteral("action"), entry.action},
                       {QStringLiteral("path"), entry.path},
                       {QStringLiteral("backup"), entry.backup}};
    // Written only when set; the reader takes a missing key as false.
    if (entry.restoring)
        object.insert(QStringLiteral("restoring"), true);
    return object;
}

}  // namespace

QString absolute_install_folder(const QString& install_folder)
{
    return QDir::cleanPath(QFileInfo(install_folder).absoluteFilePath());
}

QString install_target(const QString& install_root, const QString& package_path)
{
    return QDir(install_root).filePath(package_path);
}

QString transaction_journal_path(const QString& update_folder, const QString& install_folder)
{
    // Relative, uncleaned and differently cased spellings of a folder give the same key and so
    // find the same journal.
    const QByteArray key = absolute_install_folder(install_folder).toCaseFolded().toUtf8();
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    return QDir(update_folder).filePath(QStringLiteral("applied-%1.json").arg(QString::fromLatin1(digest)));
}

bool write_transaction_journal(const QString& journal_path, const QString& install_folder,
                               const QList<TransactionEntry>& entries, QString* error, bool finalizing)
{
    QJsonArray list;
    for (const TransactionEntry& entry : entries)
        list.append(to_json(entry));
    const QJsonObject object{
        {QStringLiteral("install"), QDir::toNativeSeparators(install_folder)},
        {QStringLiteral("time"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))},
        {QStringLiteral("finalizing"), finalizing},
        {QStringLiteral("entries"), list},
    };
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const auto failed = [&](const QString& reason) {
        return fail(error, QStringLiteral("无法写入回滚记录：%1：%2").arg(journal_path, reason));
    };
    // A failure here comes before the save file is opened, so an existing journal stays as it was.
    if (!seams::begin_file_step())
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    // The save file syncs its content before it replaces the journal.
    QSaveFile file(journal_path);
    // With the fallback on, a folder that refuses a temporary file would make Qt write straight
    // into the journal, and an interruption could leave half of it.
    file.setDirectWriteFallback(false);
    // Until commit() succeeds the old journal is untouched; the early return drops the temporary
    // file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return failed(file.errorString());
    // The replacement is a change of the folder, so the folder needs its own sync to survive a
    // power loss. If that fails, the new journal is already in place although the result is false.
    if (!file_steps::sync_folder(file_steps::folder_of(journal_path)))
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    seams::end_file_step(FileStep::JournalWrite, journal_path);
    return true;
}

bool read_transaction_journal(const QString& journal_path, TransactionJournal* journal, QString* error)
{
    QFile file(journal_path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("无法读取回滚记录：%1").arg(journal_path));
    // Broken JSON gives an empty object, which then fails the check for the install folder.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    TransactionJournal read;
    read.install = object.value(QLatin1String("install")).toString();
    if (read.install.isEmpty())
        return fail(error, QStringLiteral("回滚记录缺少安装目录"));
    read.finalizing = object.value(QLatin1String("finalizing")).toBool(false);
    const QString root = absolute_install_folder(read.install);
    for (const QJsonValue& value : object.value(QLatin1String("entries")).toArray()) {
        const QJsonObject item = value.toObject();
        TransactionEntry entry;
        entry.action = item.value(QLatin1String("action")).toString();
        entry.path = item.value(QLatin1String("path")).toString();
        entry.backup = item.value(QLatin1String("backup")).toString();
        entry.restoring = item.value(QLatin1String("restoring")).toBool(false);
        // One bad entry refuses the whole journal, because undoing only part of the list would
        // leave a mixed folder.
        if (!is_sound_entry(root, entry))
            return fail(error, QStringLiteral("无法读取回滚记录：%1").arg(journal_path));
        read.entries.append(entry);
    }
    // A caller may pass null just to check the journal.
    if (journal)
        *journal = read;
    return true;
}

// The result tells whether the file was deleted; the folder sync does not affect it.
bool remove_transaction_journal(const QString& journal_path, QString* error)
{
    if (!file_steps::remove(journal_path))
        return fail(error, QStringLiteral("无法删除回滚记录：%1").arg(journal_path));
    file_steps::sync_folder(file_steps::folder_of(journal_path));
    return true;
}

}  // namespace orvane::update
