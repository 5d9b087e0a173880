#include "app.h"

#include "api/auth.h"
#include "api/files.h"
#include "api/guards.h"
#include "api/health.h"
#include "api/labels.h"
#include "api/metrics_route.h"
#include "api/openapi.h"
#include "api/projects.h"
#include "api/response.h"
#include "api/tasks.h"
#include "api/users.h"
#include "auth/token.h"
#include "client_assets.h"
#include "web/access_log.h"
#include "web/answer_head.h"
#include "web/compression.h"
#include "web/cors.h"
#include "web/embedded_files.h"
#include "web/multipart.h"
#include "web/recovery.h"
#include "web/static_directory.h"

namespace tarnwell {

namespace {

// The upload route streams its body to disk and reads at most the largest file plus room
// for the form around it; anything larger is refused at once.
web::RouteOptions UploadRoute() {
  web::RouteOptions o;
  o.body_limit = api::kMaxUploadBytes + (1 << 20);
  o.too_large = api::AnswerFileTooLarge;
  o.sink_factory = web::MakeUploadSink;
  return o;
}

// The trailing-slash redirect. GET and HEAD get a small page with the link, for clients that
// show the body instead of following the Location.
void AnswerRedirect(web::Context& c, int status, std::string_view location) {
  c.SetHeader("Location", location);
  if (c.Method() != "GET" && c.Method() != "HEAD") return c.AbortWithStatus(status);
  std::string href;
  for (char ch : location) {
    switch (ch) {
      case '<':
        href += "&lt;";
        break;
      case '>':
        href += "&gt;";
        break;
      case '&':
        href += "&amp;";
        break;
      case '"':
        href += "&#34;";
        break;
      case '\'':
        href += "&#39;";
        break;
      default:
        href += ch;
    }
  }
  c.Data(status, "text/html; charset=utf-8",
         "<a href=\"" + href + "\">" + std::string(web::StatusText(status)) + "</a>.\n\n");
}

// An unmatched request (or one that only another method has): plain text, never a 405.
void AnswerNotFound(web::Context& c) {
  c.SetHeader("Content-Type", "text/plain");
  c.Data(404, "", "404 page not found");
}

}  // namespace

std::unique_ptr<web::Engine> BuildEngine(const AppSettings& settings) {
  auto engine = std::make_unique<web::Engine>();
  // A body over its route's limit is refused, unread, in the API's error form.
  engine->SetTooLargeHandler(
      [](web::Context& c) { api::ErrorResponse(c, 413, "Request body too large"); });
  engine->SetRedirectHandler(AnswerRedirect);
  engine->SetNotFoundHandler(AnswerNotFound);
  engine->Use(web::AccessLog(settings.log_colors, settings.config.trusted_proxies));
  engine->Use(web::Recovery());
  engine->Use(web::Cors({settings.config.cors_origins}));
  engine->Use(web::Compression());

  auto tokens = std::make_shared<auth::TokenSettings>();
  tokens->key = settings.signing_key;
  tokens->ttl_seconds = settings.config.token_ttl_seconds;
  const web::Handler auth = api::AuthMiddleware(tokens);

  web::RouterGroup& root = engine->root();
  const web::Handler uploads = web::StaticDirectory("./uploads");
  web::HandlerChain upload_chain{api::UploadsFromStore(), uploads};
  if (settings.config.private_uploads) {
    upload_chain.insert(upload_chain.begin(), api::PrivateUploadsGuard(tokens));
  }
  root.Handle("GET", "/uploads/*filepath", upload_chain);
  root.Handle("HEAD", "/uploads/*filepath", upload_chain);

  // Health: a plain object with its keys sorted, not the envelope; touches nothing else.
  root.GET(
      "/health",
      [](web::Context& c) {
        c.JSON(200, R"({"message":"Tarnwell API is running","status":"ok"})");
      },
      web::InlineRoute());
  if (settings.metrics)
    root.GET("/metrics", api::MetricsRoute(settings.metrics), web::InlineRoute());
  // Readiness reads the store, so it runs on a worker like any handler that may block.
  root.GET("/health/ready", api::Ready);

  if (settings.config.web_client) {
    // The web client; "/app" itself is redirected to "/app/" by the router.
    const web::Handler app = web::EmbeddedApp(ClientAssets());
    root.GET("/app/*filepath", app, web::InlineRoute());
    root.HEAD("/app/*filepath", app, web::InlineRoute());
    const web::Handler to_app = [](web::Context& c) {
      c.SetHeader("Location", "/app/");
      c.Data(302, "text/html; charset=utf-8", "<a href=\"/app/\">Found</a>.\n");
    };
    root.GET("/", to_app, web::InlineRoute());
    root.HEAD("/", to_app, web::InlineRoute());
  }

  web::RouterGroup v1 = engine->Group("/api/v1");
  v1.GET("/openapi.json", api::ServeOpenApi);

  web::RouterGroup account = v1.Group("/auth");
  account.POST("/register", [tokens](web::Context& c) { api::Register(c, *tokens); });
  std::shared_ptr<api::LoginThrottle> throttle;
  if (settings.config.login_max_failures > 0) {
    throttle = std::make_shared<api::LoginThrottle>(
        settings.config.login_max_failures,
        std::chrono::seconds(settings.config.login_window_seconds));
  }
  auto trusted = settings.config.trusted_proxies
                     ? std::make_shared<IpNetworks>(*settings.config.trusted_proxies)
                     : nullptr;
  account.POST("/login", [tokens, throttle, trusted](web::Context& c) {
    api::Login(c, *tokens, {throttle.get(), trusted.get()});
  });
  account.Handle("GET", "/profile", {auth, api::GetProfile});
  account.Handle("PUT", "/profile", {auth, api::UpdateProfile});
  account.Handle("PUT", "/change-password", {auth, api::ChangePassword});

  // Looking an account up by its exact e-mail address; any signed-in user.
  v1.Handle("GET", "/users", {auth, api::FindUser});

  web::RouterGroup projects = v1.Group("/projects", {auth});
  projects.POST("", api::CreateProject);
  projects.GET("", api::GetProjects);

  web::RouterGroup project = projects.Group("/:project_id", {api::ProjectAccessMiddleware()});
  project.GET("", api::GetProject);
  project.PUT("", api::UpdateProject);
  project.DELETE("", api::DeleteProject);
  project.POST("/members", api::AddMember);
  project.DELETE("/members/:user_id", api::RemoveMember);
  project.GET("/members", api::GetMembers);
  project.POST("/members/by-email", api::AddMemberByEmail);
  project.PUT("/members/:user_id", api::UpdateMember);
  project.GET("/labels", api::GetLabels);
  project.POST("/labels", api::CreateLabel);
  project.PUT("/labels/:label_id", api::UpdateLabel);
  project.DELETE("/labels/:label_id", api::DeleteLabel);
  project.POST("/tasks", api::CreateTask);
  project.GET("/tasks", api::GetTasks);

  web::RouterGroup task = project.Group("/tasks/:task_id");
  task.GET("", api::GetTask);
  task.PUT("", api::UpdateTask);
  task.DELETE("", api::DeleteTask);
  task.POST("/comments", api::AddComment);
  task.POST("/subtasks", api::CreateSubtask);
  task.PUT("/subtasks/:subtask_id", api::UpdateSubtask);
  task.DELETE("/subtasks/:subtask_id", api::DeleteSubtask);
  task.PUT("/comments/:comment_id", api::UpdateComment);
  task.DELETE("/comments/:comment_id", api::DeleteComment);
  task.POST("/labels/:label_id", api::AttachLabel);
  task.DELETE("/labels/:label_id", api::DetachLabel);

  project.POST("/files", api::UploadFile, UploadRoute());
  project.GET("/files", api::GetFiles);
  web::RouterGroup file = project.Group("/files/:file_id");
  file.GET("", api::DownloadFile);
  file.DELETE("", api::DeleteFile);

  if (settings.metrics) settings.metrics->Bind(*engine);
  return engine;
}

}  // namespace tarnwell
