// Placeholder until the handlers of this group land; replaced whole.
#include "api/projects.h"

#include "api/response.h"

namespace tarnwell::api {

void CreateProject(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void GetProjects(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void GetProject(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void UpdateProject(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void DeleteProject(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void AddMember(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void RemoveMember(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }

}  // namespace tarnwell::api
