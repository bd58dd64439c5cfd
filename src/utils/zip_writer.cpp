/*
 * Builds the archive with libzip: the members are registered first, and zip_close() then reads and
 * compresses their contents and writes the file. Errors after opening discard the archive and
 * throw.
 */
#include "utils/zip_writer.h"

#include "models/exceptions/app_exception.h"

#include <zip.h>

namespace korvena {

void writeZip(const QString &path, const std::vector<ZipMember> &members)
{
    int openError = 0;
    const QByteArray nativePath = path.toLocal8Bit();
    zip_t *archive = zip_open(nativePath.constData(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw GeneralException("Cannot create ZIP file " + path.toStdString() + ": " + reason);
    }
    const auto fail = [&](const std::string &what) {
        // Copied first, because zip_discard() frees the archive that owns the text.
        const std::string reason = zip_strerror(archive);
        zip_discard(archive);
        throw GeneralException(what + " " + path.toStdString() + ": " + reason);
    };
    for (const ZipMember &member : members) {
        // The archive reads the content at close; the members outlive that.
        zip_source_t *source = zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
        if (source == nullptr)
            fail("Cannot add to ZIP file");
        // A repeated name replaces the earlier entry. On success the archive takes over the
        // source; on failure it is still ours to free.
        const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            fail("Cannot add to ZIP file");
        }
        if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0)
            fail("Cannot compress in ZIP file");
    }
    // A failed close leaves the archive open, so fail() can still read the reason and discard it.
    if (zip_close(archive) != 0)
        fail("Cannot write ZIP file");
}

} // namespace korvena
