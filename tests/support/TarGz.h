#pragma once

// Gzip-compressed tar archives written with libarchive: update packages and hostile archives for
// the updater's tests.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMetaType>
#include <QRandomGenerator>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

namespace velmora::test {

struct TarEntry {
    TarEntry(QString entryPath = {}, char entryType = 'f', QByteArray entryContent = {}, int entryMode = 0644)
        : path(std::move(entryPath)), type(entryType), content(std::move(entryContent)), mode(entryMode)
    {
    }
    QString path;
    char type;          // f file, d folder, l symbolic link, h hard link
    QByteArray content; // file content, or the link's target
    int mode;
};

inline bool writeTarGz(const QString& path, const QList<TarEntry>& entries)
{
    archive* out = archive_write_new();
    archive_write_add_filter_gzip(out);
    archive_write_set_format_pax_restricted(out);
    bool ok = archive_write_open_filename(out, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const TarEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.toUtf8().constData());
        archive_entry_set_perm(entry, e.mode);
        if (e.type == 'd') {
            archive_entry_set_filetype(entry, AE_IFDIR);
        } else if (e.type == 'l') {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.constData());
        } else if (e.type == 'h') {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.constData());
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.content.size());
        }
        ok = ok && archive_write_header(out, entry) == ARCHIVE_OK;
        if (e.type == 'f')
            ok = ok && archive_write_data(out, e.content.constData(), size_t(e.content.size())) == e.content.size();
        archive_entry_free(entry);
    }
    ok = archive_write_close(out) == ARCHIVE_OK && ok;
    archive_write_free(out);
    return ok;
}

inline QByteArray programScript(const QString& version) { return "#!/bin/sh\necho velmora " + version.toUtf8() + "\n"; }

// A program tree of the given version as the tar.gz package lays it out, under one top folder:
// the program (a script printing its version), the tree marker, a payload large enough to arrive
// in several chunks, and a link inside the tree.
inline QList<TarEntry> treeEntries(const QString& version, const QString& top = QStringLiteral("velmora-%1-linux-x86_64"))
{
    const QString base = (top.contains(QLatin1String("%1")) ? top.arg(version) : top) + QLatin1Char('/');
    // Bytes that do not compress, so the package is large enough to arrive in several chunks.
    QByteArray payload(512 * 1024, Qt::Uninitialized);
    QRandomGenerator random(7919);
    random.fillRange(reinterpret_cast<quint32*>(payload.data()), payload.size() / 4);
    return {{base + QStringLiteral("bin/velmora"), 'f', programScript(version), 0755},
            {base + QStringLiteral("share/velmora/install-layout"), 'f', "tree\n"},
            {base + QStringLiteral("share/velmora/payload.bin"), 'f', payload},
            {base + QStringLiteral("share/icons"), 'd', {}, 0755},
            {base + QStringLiteral("share/icons/current"), 'l', "../velmora"}};
}

} // namespace velmora::test

Q_DECLARE_METATYPE(velmora::test::TarEntry)
