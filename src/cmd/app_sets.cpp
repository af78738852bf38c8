/*
 * Defines the sets the header declares; they are filled during static initialization, so static
 * initializers in other source files must not read them, since they may run first.
 */
#include "cmd/app_sets.h"

namespace cmd {

const strutil::Set mimetypeBlackList = {
    "application/vnd.microsoft.portable-executable",
    "application/x-msdownload",
    "application/x-sharedlib",
    "application/x-object",
    "application/x-ms-installer",
    "application/x-python-code",
    "application/zip",
    "application/pgp-encrypted",
    "application/font-sfnt",
    "font/ttf",
    "font/woff2",
    "font/woff",
    "font/otf",
    "audio/flac",
    "audio/mpeg",
    "audio/wav",
    "audio/x-wem",
    "audio/ogg",
    "video/mp4",
    "video/mp4",
    "video/x-msvideo",
    "application/vnd.nls",
    "application/vnd.sld",
    "application/vnd.slp",
    "image/vnd.ms-dds",
};

// Extensions here and below are stored with their leading dot.
const strutil::Set archiveExtensions = {".zip"};
const strutil::Set containerExtensions = {".mbox"};
const strutil::Set baseFilenamePrefixIgnore = {"._"};

}  // namespace cmd
