// Labels of a project: listed by any member, made, changed and removed by the owner or a
// manager. Names are unique among a project's live labels.
#pragma once

#include <string>

#include "json/binding.h"
#include "web/context.h"

namespace tarnwell::api {

struct CreateLabelRequest {
  std::string Name;
  std::string Color;
  static const json::BindSchema<CreateLabelRequest>& Schema();
};

struct UpdateLabelRequest {
  std::string Name;
  std::string Color;
  static const json::BindSchema<UpdateLabelRequest>& Schema();
};

void GetLabels(web::Context& c);
void CreateLabel(web::Context& c);
void UpdateLabel(web::Context& c);
void DeleteLabel(web::Context& c);

}  // namespace tarnwell::api
