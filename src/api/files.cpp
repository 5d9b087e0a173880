// Placeholder until the handlers of this group land; replaced whole.
#include "api/files.h"

#include "api/response.h"

namespace tarnwell::api {

void UploadFile(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void GetFiles(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void DownloadFile(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void DeleteFile(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }

}  // namespace tarnwell::api
