// Placeholder until the handlers of this group land; replaced whole.
#include "api/tasks.h"

#include "api/response.h"

namespace tarnwell::api {

void CreateTask(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void GetTasks(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void GetTask(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void UpdateTask(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void DeleteTask(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void CreateSubtask(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void AddComment(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }

}  // namespace tarnwell::api
