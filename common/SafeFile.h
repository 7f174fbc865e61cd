#pragma once

#include <QByteArray>
#include <QString>

// Files written so that the one they replace survives any failure.

// The path a dialog returned, with extension appended (as given) unless the
// path already ends with it in any mix of case.
QString WithExtension(const QString &path, const QString &extension);
// Writes bytes to a temporary file beside path and renames it over path, so
// an existing file survives any failure. False when anything failed.
bool SaveFileSafely(const QString &path, const QByteArray &bytes);

// A file save in two steps, for callers that must know the file can be
// created before they produce its content.
class SafeFileWriter
{
public:
    explicit SafeFileWriter(const QString &path);
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter &) = delete;
    SafeFileWriter &operator=(const SafeFileWriter &) = delete;

    bool Open();
    // Writes everything and puts the file in place; false leaves the old one.
    bool Commit(const QByteArray &bytes);

private:
    class Impl;
    Impl *m_impl;
};
