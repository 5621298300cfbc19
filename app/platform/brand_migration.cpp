/*
 * Moves settings, a data folder and pending update records from the former brand to the current
 * one, and tells through a named mutex whether the former brand's program is about.
 * migrate_brand_data works out the real locations and hands them to run_brand_migration, which
 * checks for conflicts, renames the folder, repairs paths in the records, then copies, verifies
 * and finally clears the settings. The former settings go last, so a run that stops earlier can be
 * repeated. Failures come back as false with one sentence for the user.
 */
#include "app/platform/brand_migration.h"

#include "sys/named_mutex.h"
#include "sys/win_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace orvane::platform {

namespace {

// Returns false so that a failing step can report and leave in one statement; a null failure_text
// just drops the sentence.
bool fail(QString* failure_text, const char* sentence)
{
    if (failure_text)
        *failure_text = QString::fromUtf8(sentence);
    return false;
}

// Gives both sides of a path comparison one form, without "..", doubled separators or a trailing
// slash.
QString clean_absolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Reads "install" of one transaction journal; "" when it is not usable.
QString journal_install_path(const QByteArray& content)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    const QString install = doc.object().value(QStringLiteral("install")).toString();
    // A relative path would be resolved against the current directory and could match the wrong
    // installation, so it counts as unusable.
    if (install.isEmpty() || QDir::isRelativePath(install))
        return {};
    return install;
}

}  // namespace

bool legacy_instance_present()
{
    std::uint32_t error = 0;
    auto mutex = sys::NamedMutex::open(kLegacyMainMutexName, &error);
    if (mutex)
        return true;
    // An error such as denied access proves nothing about absence, so it is answered with
    // "present".
    return error != sys::kFileNotFound;
}

bool legacy_instance_running()
{
    std::uint32_t error = 0;
    auto mutex = sys::NamedMutex::open(kLegacyMainMutexName, &error);
    if (!mutex)
        return error != sys::kFileNotFound;
    // A zero wait only probes. Getting the mutex, even as abandoned by a dead holder, shows that
    // nobody else holds it, and it is released at once so that this probe does not look like a
    // running client.
    const sys::WaitResult result = mutex->wait(0);
    if (result == sys::WaitResult::Signaled || result == sys::WaitResult::Abandoned) {
        mutex->release();
        return false;
    }
    return true;
}

bool migrate_brand_data(QString* failure_text, const QString& install_folder)
{
    const QString app = QCoreApplication::applicationName();
    // Both brands use the same application name; just the organisation part of the settings and
    // folder paths differs.
    QSettings former(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kestrane"), app);
    QSettings current(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tarvossa"), app);
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString former_folder = base + QStringLiteral("/Kestrane/") + app;
    const QString current_folder = base + QStringLiteral("/Tarvossa/") + app;
    return run_brand_migration(former, current, former_folder, current_folder, failure_text, install_folder);
}

bool run_brand_migration(QSettings& former_settings, QSettings& current_settings, const QString& former_data_folder,
                         const QString& current_data_folder, QString* failure_text, const QString& install_folder)
{
    // With fallbacks on, allKeys() and value() would also return organisation-wide or system-wide
    // entries, which would then be compared and copied as if they were the user's own.
    former_settings.setFallbacksEnabled(false);
    current_settings.setFallbacksEnabled(false);
    former_settings.sync();
    current_settings.sync();
    if (former_settings.status() != QSettings::NoError || current_settings.status() != QSettings::NoError)
        return fail(failure_text, "无法读取品牌迁移配置");

    // Taken once, before anything is written, so that the copy, the check and the clearing work
    // from the same list.
    const QStringList former_keys = former_settings.allKeys();

    if (!former_keys.isEmpty()) {
        // Current keys may be a subset of the former ones with equal values, which is what an
        // interrupted copy leaves, so a second run passes. With former {a=1, b=2}, current {a=1}
        // is accepted, but {a=3} or {c=1} stops the migration.
        for (const QString& key : current_settings.allKeys()) {
            if (!former_settings.contains(key) || former_settings.value(key) != current_settings.value(key))
                return fail(failure_text, "新旧品牌配置冲突，迁移已停止");
        }
    }

    // After an earlier run that got past the rename this folder is gone, and the whole block is
    // skipped.
    if (QFileInfo::exists(former_data_folder)) {
        if (QFileInfo::exists(current_data_folder))
            return fail(failure_text, "新旧品牌数据目录同时存在，迁移已停止");

        const QString former_update = former_data_folder + QStringLiteral("/update");
        const QStringList journals =
            QDir(former_update).entryList({QStringLiteral("applied.json"), QStringLiteral("applied-*.json")},
                                          QDir::Files | QDir::Hidden, QDir::NoSort);
        const QString install_path =
            clean_absolute(install_folder.isEmpty() ? QCoreApplication::applicationDirPath() : install_folder);
        // These journals are checked before the folder moves. One that cannot be read or names no
        // usable folder stops the migration, since it might concern this installation; one that
        // names another installation does not.
        for (const QString& name : journals) {
            QFile journal(former_update + QLatin1Char('/') + name);
            if (!journal.open(QIODevice::ReadOnly))
                return fail(failure_text, "无法读取更新恢复记录");
            const QString install = journal_install_path(journal.readAll());
            if (install.isEmpty())
                return fail(failure_text, "更新恢复记录缺少有效安装目录");
            if (clean_absolute(install).compare(install_path, Qt::CaseInsensitive) == 0)
                return fail(failure_text, "存在未完成更新，请使用完整安装程序完成品牌迁移");
        }

        // One rename: across file systems this fails rather than copying.
        const QString parent = QFileInfo(current_data_folder).absolutePath();
        if (!QDir().mkpath(parent) || !QDir().rename(former_data_folder, current_data_folder))
            return fail(failure_text, "无法搬迁品牌数据目录，原数据已保留");
    }

    // Runs even when no folder was moved just now, so records left over from a run that stopped
    // after the rename are still repaired.
    if (!migrate_pending_records(current_data_folder, former_data_folder, failure_text))
        return false;

    for (const QString& key : former_keys)
        current_settings.setValue(key, former_settings.value(key));
    current_settings.sync();
    if (current_settings.status() != QSettings::NoError)
        return fail(failure_text, "新品牌配置写入失败，旧配置已保留");

    // Read back before the former settings are cleared, because from then on the current ones are
    // the sole copy.
    for (const QString& key : former_keys) {
        if (current_settings.value(key) != former_settings.value(key))
            return fail(failure_text, "新品牌配置核对失败，旧配置已保留");
    }

    if (!former_keys.isEmpty()) {
        former_settings.clear();
        former_settings.sync();
        if (former_settings.status() != QSettings::NoError || !former_settings.allKeys().isEmpty())
            return fail(failure_text, "旧品牌配置清理失败");
    }
    return true;
}

bool migrate_pending_records(const QString& folder, const QString& former_folder, QString* failure_text)
{
    // The closing slash keeps a sibling folder from matching: "/d/old/" is no prefix of
    // "/d/old2/a.zip".
    const QString prefix = QDir::fromNativeSeparators(former_folder) + QLatin1Char('/');
    // A missing update folder yields no entries, and the function then succeeds.
    QDirIterator it(folder + QStringLiteral("/update"), {QStringLiteral("pending.json")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            return fail(failure_text, "无法读取待更新记录");
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(in.readAll(), &error);
        in.close();
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return fail(failure_text, "待更新记录格式错误，数据未删除");

        QJsonObject record = doc.object();
        const QString archive = QDir::fromNativeSeparators(record.value(QStringLiteral("archive")).toString());
        // Archives elsewhere, including those already pointed at the new folder, stay untouched,
        // so repeating the pass does no harm.
        if (!archive.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        // With former "/d/old" and folder "/d/new", "/d/old/update/a.zip" loses its 7-character
        // prefix and becomes "/d/new/update/a.zip". The other fields of the record are kept.
        record.insert(QStringLiteral("archive"),
                      QDir::toNativeSeparators(folder + QLatin1Char('/') + archive.mid(prefix.size())));
        const QByteArray bytes = QJsonDocument(record).toJson(QJsonDocument::Compact);

        QSaveFile out(path);
        // Without the fallback, a folder that allows no temporary file makes open() fail instead
        // of letting the record be overwritten in place.
        out.setDirectWriteFallback(false);
        // The explicit flush matters: commit() does not notice a write that
        // failed while flushing its buffer and would install a cut-off file.
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush() || !out.commit())
            return fail(failure_text, "无法迁移待更新记录，更新包已保留");
    }
    return true;
}

}  // namespace orvane::platform
