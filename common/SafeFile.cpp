#include "common/SafeFile.h"

#include "common/StopRequest.h"

#include <QSaveFile>

QString WithExtension(const QString &path, const QString &extension)
{
    if (path.endsWith(extension, Qt::CaseInsensitive))
        return path;
    return path + extension;
}

class SafeFileWriter::Impl
{
public:
    explicit Impl(const QString &path) : file(path) {}
    QSaveFile file;
};

SafeFileWriter::SafeFileWriter(const QString &path) : m_impl(new Impl(path)) {}

SafeFileWriter::~SafeFileWriter()
{
    delete m_impl; // an uncommitted temporary file is removed here
}

bool SafeFileWriter::Open()
{
    // Never fall back to writing the target in place: that is what loses
    // the old file when the write fails.
    m_impl->file.setDirectWriteFallback(false);
    return m_impl->file.open(QIODevice::WriteOnly);
}

bool SafeFileWriter::Commit(const QByteArray &bytes)
{
    if (!m_impl->file.isOpen())
        return false;
    // Asked to end while the bytes were being put together (a check message
    // of the form was open): the old file stays, the temporary one goes.
    if (StopRequested()) {
        m_impl->file.cancelWriting();
        m_impl->file.commit();
        return false;
    }
    // Buffered bytes reach the disk in flush(); a failure there (a full
    // disk) must count as much as one in write().
    if (m_impl->file.write(bytes) != bytes.size() || !m_impl->file.flush()) {
        m_impl->file.cancelWriting();
        m_impl->file.commit(); // discards the temporary file
        return false;
    }
    return m_impl->file.commit();
}

bool SaveFileSafely(const QString &path, const QByteArray &bytes)
{
    SafeFileWriter writer(path);
    return writer.Open() && writer.Commit(bytes);
}
