// The static uploads route: files below a root directory, reached without ever following a
// symbolic link or leaving the root, and the answers for a miss and for a directory.
#pragma once

#include <string>

#include "web/context.h"

namespace tarnwell::web {

// The handler of GET/HEAD /uploads/*filepath: serves the files below `root`. The path is
// cleaned and resolved without following symbolic links, so nothing outside `root` is ever
// reached; a miss answers 404 with an empty body, a directory the empty directory page.
Handler StaticDirectory(std::string root);

// The answer StaticDirectory gives a file that is not there: 404, empty body, its headers.
// A guard in front of it answers the same, so a refusal tells nothing a miss does not.
void AnswerMissingFile(Context& ctx);

}  // namespace tarnwell::web
