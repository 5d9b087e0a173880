/*
 * Turns a bearer token into a loaded user and a path parameter into a project that user may enter,
 * and keeps both in the request context under two keys private to this source. Authenticate does
 * the token work for AuthMiddleware, which stores the user, and for PrivateUploadsGuard, which
 * only decides. ProjectAccessMiddleware reads the stored user, so it has to run after
 * AuthMiddleware; the project it stores is what RequireProject and RequireProjectMembers hand out.
 * A guard that refuses writes its answer and aborts, one that admits calls Next.
 */
#include "api/guards.h"

#include <string>
#include <string_view>
#include <utility>

#include "api/preloads.h"
#include "api/response.h"
#include "models/records.h"
#include "models/store.h"
#include "web/router.h"
#include "web/static_directory.h"

namespace tarnwell::api {

namespace {

constexpr web::ContextKey<models::User> kUserKey{"user"};
constexpr web::ContextKey<models::Project> kProjectKey{"project"};

}  // namespace

std::optional<models::User> Authenticate(const web::Context& c, const auth::TokenSettings& settings,
                                         std::string_view& failure, bool& store_failed) {
  // Cleared first, so header and token failures leave it false; only a user read that failed for a
  // reason other than not found sets it.
  store_failed = false;
  auto header = c.Header("Authorization");
  if (!header || header->empty()) {
    failure = "Authorization header required";
    return std::nullopt;
  }
  constexpr std::string_view kPrefix = "Bearer ";
  if (header->substr(0, kPrefix.size()) != kPrefix) {
    failure = "Invalid authorization header format";
    return std::nullopt;
  }
  auth::Claims claims;
  // The claims are used only after verification succeeds, so a user ID from an unverified token
  // never reaches the store.
  if (!auth::VerifyToken(header->substr(kPrefix.size()), settings.key, claims)) {
    failure = "Invalid token";
    return std::nullopt;
  }
  models::User user;
  const Status found = models::FirstByID(user, models::Value(claims.UserID));
  if (!found.ok()) {
    // A missing user and a failed read share one text, so callers must look at store_failed to
    // tell them apart.
    store_failed = !found.not_found();
    failure = "User not found";
    return std::nullopt;
  }
  return user;
}

web::Handler AuthMiddleware(std::shared_ptr<const auth::TokenSettings> settings) {
  return [settings = std::move(settings)](web::Context& c) {
    std::string_view failure;
    bool store_failed = false;
    auto user = Authenticate(c, *settings, failure, store_failed);
    if (!user) {
      if (store_failed) {
        StoreUnavailable(c);
      } else {
        ErrorResponse(c, 401, failure);
      }
      return c.Abort();
    }
    c.Set(kUserKey, std::move(*user));
    c.Next();
  };
}

web::Handler PrivateUploadsGuard(std::shared_ptr<const auth::TokenSettings> settings) {
  return [settings = std::move(settings)](web::Context& c) {
    auto refuse = [&] {
      web::AnswerMissingFile(c);
      c.Abort();
    };
    // A store that cannot be read is said so, not taken for a missing file.
    auto unavailable = [&] {
      StoreUnavailable(c);
      c.Abort();
    };
    std::string_view failure;
    bool store_failed = false;
    auto user = Authenticate(c, *settings, failure, store_failed);
    // Tested before the empty user, because a failed read leaves the user empty too and would
    // otherwise be answered as a missing file.
    if (store_failed) return unavailable();
    if (!user) return refuse();
    // Records name their file as "uploads/<name>", the path the route serves it under.
    std::string requested = "/";
    requested += c.Param("filepath");
    std::string path = "uploads";
    path += web::CleanPath(requested);
    models::FileUpload file;
    const Status file_found = models::First(file, "file_path = ?", {models::Value(path)});
    if (!file_found.ok() && !file_found.not_found()) return unavailable();
    // A record without a project has no owner or members to check against, so it admits nobody.
    // The test also guards the dereference below.
    if (!file_found.ok() || !file.ProjectID) return refuse();
    models::Project project;
    Status project_found = models::FirstByID(project, models::Value(*file.ProjectID));
    // Computed before the read's status is looked at; after a failed read the value goes unused,
    // since each later test checks project_found as well.
    bool member = project.IsOwner(user->ID);
    if (project_found.ok() && !member) {
      // The membership status replaces the project's, so both reads share the two exits below:
      // store trouble is unavailable, not found is refused.
      project_found = models::ReadMembership(member, project.ID, user->ID);
    }
    if (!project_found.ok() && !project_found.not_found()) return unavailable();
    if (!project_found.ok() || !member) return refuse();
    c.Next();
  };
}

web::Handler ProjectAccessMiddleware() {
  return [](web::Context& c) {
    const models::User* user = RequireUser(c);
    if (user == nullptr) return c.Abort();
    const std::string_view project_id = c.Param("project_id");
    if (project_id.empty()) {
      ErrorResponse(c, 400, "Project ID required");
      return c.Abort();
    }
    // The path text is bound as a parameter: text that is not a number matches nothing.
    models::Project project;
    Status found = models::FirstByID(project, models::Value(std::string(project_id)));
    // One indexed read instead of the whole member list, which most handlers never look at.
    bool member = project.IsOwner(user->ID);
    // The owner skips this read. For others its status replaces found, so a failed read goes to
    // LookupFailed and is not mistaken for a 403.
    if (found.ok() && !member) found = models::ReadMembership(member, project.ID, user->ID);
    if (!found.ok()) {
      LookupFailed(c, found, 404, "Project not found");
      return c.Abort();
    }
    if (!member) {
      ErrorResponse(c, 403, "Access denied to project");
      return c.Abort();
    }
    c.Set(kProjectKey, std::move(project));
    c.Next();
  };
}

models::User* RequireUser(web::Context& c) {
  models::User* user = c.Get(kUserKey);
  if (user == nullptr) ErrorResponse(c, 401, "User not authenticated");
  return user;
}

models::Project* RequireProject(web::Context& c) {
  models::Project* project = c.Get(kProjectKey);
  if (project == nullptr) ErrorResponse(c, 404, "Project not found");
  return project;
}

models::Project* RequireProjectMembers(web::Context& c) {
  models::Project* project = RequireProject(c);
  // Null means RequireProject has already answered; a loaded list means an earlier call in this
  // request fetched it.
  if (project == nullptr || project->Members) return project;
  // Read into a separate object so that a failure leaves the context's project as it was. Success
  // overwrites that project in place, so pointers handed out earlier see the loaded list.
  models::Project fresh;
  const Status found =
      models::FirstByID(fresh, models::Value(project->ID), preload::kProjectAccess);
  if (!found.ok()) {
    // Gone since the guard read it: the answer the guard would give now.
    LookupFailed(c, found, 404, "Project not found");
    return nullptr;
  }
  *project = std::move(fresh);
  return project;
}

}  // namespace tarnwell::api
