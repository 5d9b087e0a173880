#!/usr/bin/env bash
# Grows a copy of the seeded database with N more projects of the listed project's shape,
# written straight into the file with sqlite3 (seconds, where the API would take minutes):
# its tasks with their comments, subtasks, file records and the project's members, under
# new ids. The stored files are shared with the original records.
#
#   bench/grow.sh DB PROJECT_ID N
set -euo pipefail

DB=$1
PROJECT=$2
N=$3

# New ids are the old ones plus k times a stride past the highest id of each table, so that
# rows of copy k point at the rows of copy k.
sqlite3 "$DB" <<SQL
BEGIN;
CREATE TEMP TABLE k AS
  WITH RECURSIVE s(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM s WHERE k < $N) SELECT k FROM s;
CREATE TEMP TABLE stride AS SELECT
  (SELECT max(id) FROM projects) + 1 AS p,
  (SELECT max(id) FROM tasks) + 1 AS t,
  (SELECT max(id) FROM comments) + 1 AS c,
  (SELECT max(id) FROM subtasks) + 1 AS s,
  (SELECT max(id) FROM file_uploads) + 1 AS f,
  (SELECT max(id) FROM project_members) + 1 AS m;

INSERT INTO projects (id, created_at, updated_at, deleted_at, name, description, status,
                      start_date, end_date, color, owner_id)
  SELECT id + k * stride.p, created_at, updated_at, deleted_at, name || ' ' || k, description,
         status, start_date, end_date, color, owner_id
  FROM projects, k, stride WHERE id = $PROJECT;
INSERT INTO project_members (id, created_at, updated_at, deleted_at, project_id, user_id, role)
  SELECT id + k * stride.m, created_at, updated_at, deleted_at, project_id + k * stride.p,
         user_id, role
  FROM project_members, k, stride WHERE project_id = $PROJECT;
INSERT INTO tasks (id, created_at, updated_at, deleted_at, title, description, status, priority,
                   due_date, completed_at, position, project_id, assigned_to_id, created_by_id)
  SELECT id + k * stride.t, created_at, updated_at, deleted_at, title, description, status,
         priority, due_date, completed_at, position, project_id + k * stride.p, assigned_to_id,
         created_by_id
  FROM tasks, k, stride WHERE project_id = $PROJECT;
INSERT INTO comments (id, created_at, updated_at, deleted_at, content, task_id, user_id)
  SELECT c.id + k * stride.c, c.created_at, c.updated_at, c.deleted_at, c.content,
         c.task_id + k * stride.t, c.user_id
  FROM comments c JOIN tasks t ON t.id = c.task_id, k, stride WHERE t.project_id = $PROJECT;
INSERT INTO subtasks (id, created_at, updated_at, deleted_at, title, description, status,
                      position, completed_at, parent_task_id, assigned_to_id)
  SELECT s.id + k * stride.s, s.created_at, s.updated_at, s.deleted_at, s.title, s.description,
         s.status, s.position, s.completed_at, s.parent_task_id + k * stride.t, s.assigned_to_id
  FROM subtasks s JOIN tasks t ON t.id = s.parent_task_id, k, stride
  WHERE t.project_id = $PROJECT;
INSERT INTO file_uploads (id, created_at, updated_at, deleted_at, file_name, original_name,
                          file_path, file_size, mime_type, description, uploaded_by_id,
                          project_id, task_id)
  SELECT id + k * stride.f, created_at, updated_at, deleted_at, file_name, original_name,
         file_path, file_size, mime_type, description, uploaded_by_id,
         project_id + k * stride.p, CASE WHEN task_id IS NULL THEN NULL ELSE task_id + k * stride.t END
  FROM file_uploads, k, stride WHERE project_id = $PROJECT;
COMMIT;
SQL
