// The web client's files, compiled in from client/ at build time (scripts/embed_client.py).
#pragma once

#include "web/embedded_files.h"

namespace tarnwell {

const web::EmbeddedBundle& ClientAssets();

}  // namespace tarnwell
