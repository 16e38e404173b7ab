#include "game.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace {

MarlGameRules _rules = {9, 9, 7, 3, 5};

// The state that undo restores, and its snapshot.
struct GameState {
    std::vector<gint> board;
    std::vector<gint> board_undo;
    std::vector<gint> next_colors;
    std::vector<gint> next_colors_undo;
    gint score = 0;
    gint hi_score = 0;
    gint score_undo = -1;
    gint hi_score_undo = -1;
    // The cells of board that hold 0, kept as the board changes: every turn
    // asks for it, and a large board is long to count.
    gint free_cells = 0;
    // A move changes a few cells, and a large board is long to copy before
    // every move: while undo_by_changes is set, the snapshot's board is the
    // board with undo_changes (each cell's value before, in the order the
    // cells changed) undone, and board_undo is not up to date.
    bool undo_by_changes = false;
    std::vector<std::pair<gint, gint>> undo_changes; // node, value before
};
GameState _game;

// Notes that node is about to change from its value old.
void undo_note_change(gint node, gint old)
{
    if (!_game.undo_by_changes)
        return;
    // Past a few changes in eight a copy is as cheap: the snapshot's board
    // is made whole.
    if (_game.undo_changes.size() >= _game.board.size() / 8) {
        _game.board_undo = _game.board;
        for (auto it = _game.undo_changes.rbegin(); it != _game.undo_changes.rend(); ++it)
            _game.board_undo[size_t(it->first)] = it->second;
        _game.undo_changes.clear();
        _game.undo_by_changes = false;
        return;
    }
    _game.undo_changes.push_back({node, old});
}

// The cells set, in order, for the readers that follow the board by its
// changes rather than read it whole (the drawing, after every move): change
// k of the board's life is nodes[k - known_from]. Not part of the game
// state: undo and copies lay the board anew, which no list follows.
struct BoardChanges {
    guint64 next = 1;       // the number the next change gets
    guint64 known_from = 1; // the changes before it are not listed
    std::vector<gint> nodes;
};
BoardChanges _changes;

void note_cell_change(gint node)
{
    // Past a few changes in eight the readers read the board whole again.
    if (_changes.nodes.size() >= MAX(size_t(64), _game.board.size() / 8)) {
        _changes.nodes.clear();
        _changes.known_from = _changes.next;
    }
    _changes.nodes.push_back(node);
    _changes.next++;
}

// The whole board is laid anew: no reader can follow it by its changes.
void note_board_laid()
{
    _changes.nodes.clear();
    _changes.known_from = ++_changes.next;
}

// Sets a cell of the board, which the caller has checked.
void set_cell(size_t node, gint col)
{
    undo_note_change(gint(node), _game.board[node]);
    _game.board[node] = col;
    note_cell_change(gint(node));
}

void count_free_cells()
{
    _game.free_cells = gint(std::count(_game.board.begin(), _game.board.end(), 0));
}

struct Clock {
    gint limit = -1;
    time_t start_time = -1;
};
Clock _timer;

gboolean _actions_locked = FALSE;

// After a line check the board holds no line, and removing balls cannot make
// one; so until the board is replaced, a new line must pass through a cell
// that has been given a ball since. The check looks only there.
struct LineCheck {
    bool all = true;             // the whole board must be looked at
    std::vector<gint> changed;   // cells given a ball since the last check
    MarlGameRules checked_for{}; // the rules of the last check
    // The cells to remove, one flag per cell; all clear between checks,
    // each check clearing what it marked, so that a check after a move
    // costs what the move changed rather than the board's size.
    std::vector<unsigned char> marks;
};
LineCheck _lines;

void lines_check_all()
{
    _lines.all = true;
    _lines.changed.clear();
}

void lines_note_ball(gint node)
{
    if (_lines.all)
        return;
    // Past a few cells in eight the whole board is as cheap.
    if (_lines.changed.size() >= _game.board.size() / 8)
        lines_check_all();
    else
        _lines.changed.push_back(node);
}

gint board_cells() { return _rules.width * _rules.height; }

gboolean has_snapshot() { return _game.score_undo != -1 && _game.hi_score_undo != -1; }

} // namespace

// --- Rules ---

gint rules_get_width() { return _rules.width; }
gint rules_get_height() { return _rules.height; }
gint rules_get_colors() { return _rules.colors; }
gint rules_get_next() { return _rules.next; }
gint rules_get_destroy() { return _rules.destroy; }

gint rules_get_classic_width() { return rules_get_classic().width; }
gint rules_get_classic_height() { return rules_get_classic().height; }
gint rules_get_classic_colors() { return rules_get_classic().colors; }
gint rules_get_classic_next() { return rules_get_classic().next; }
gint rules_get_classic_destroy() { return rules_get_classic().destroy; }

void rules_set_width(gint width) { _rules.width = width; }
void rules_set_height(gint height) { _rules.height = height; }
void rules_set_colors(gint colors) { _rules.colors = colors; }
void rules_set_next(gint next) { _rules.next = next; }
void rules_set_destroy(gint destroy) { _rules.destroy = destroy; }

void rules_set(gint width, gint height, gint colors, gint next, gint destroy)
{
    _rules = {width, height, colors, next, destroy};
}

MarlGameRules rules_get_all() { return _rules; }


gint rules_get_most_for_board(gint width, gint height) { return width * height - 1; }

MarlGameRules rules_limit(MarlGameRules r, gint theme_colors)
{
    const MarlGameRules lo = rules_get_lowest(), hi = rules_get_highest();
    MarlGameRules out;
    out.width = CLAMP(r.width, lo.width, hi.width);
    out.height = CLAMP(r.height, lo.height, hi.height);
    out.colors = CLAMP(r.colors, lo.colors, theme_colors > 0 ? MIN(hi.colors, theme_colors) : hi.colors);
    // Even the smallest board holds more cells than the lowest next and
    // destroy, so the board's bound never goes below the range.
    out.next = CLAMP(r.next, lo.next, hi.next);
    out.destroy = CLAMP(r.destroy, lo.destroy, hi.destroy);
    return rules_fit_board(out);
}

MarlGameRules rules_fit_board(MarlGameRules r)
{
    const gint most = rules_get_most_for_board(r.width, r.height);
    r.next = MIN(r.next, most);
    r.destroy = MIN(r.destroy, most);
    return r;
}

gchar *rules_get_as_str() { return _rules_to_str(_rules); }

gboolean rules_is_current_str(const gchar *r)
{
    gchar *current = rules_get_as_str();
    gboolean same = current && r && strcmp(current, r) == 0;
    g_free(current);
    return same;
}

// --- Game state ---

void game_init_game(const gint *balls, const gint *nextballs)
{
    const size_t cells = size_t(MAX(board_cells(), 0));
    const size_t next = size_t(MAX(_rules.next, 0));
    _game.board.assign(cells, 0);
    if (balls)
        _game.board.assign(balls, balls + cells);
    _game.board_undo.assign(cells, 0);
    _game.next_colors.assign(next, 0);
    if (nextballs)
        _game.next_colors.assign(nextballs, nextballs + next);
    _game.next_colors_undo.assign(next, 0);
    _game.undo_by_changes = false;
    _game.undo_changes.clear();
    _game.score = 0;
    _game.score_undo = -1;
    _game.hi_score_undo = -1;
    count_free_cells();
    lines_check_all();
    note_board_laid();
}

void game_save_state_for_undo()
{
    _game.undo_changes.clear();
    _game.undo_by_changes = true;
    _game.next_colors_undo = _game.next_colors;
    _game.score_undo = _game.score;
    _game.hi_score_undo = _game.hi_score;
}

void game_restore_state_from_undo()
{
    if (!has_snapshot())
        return;
    if (_game.undo_by_changes) {
        // The board is the snapshot's again, with no change since.
        for (auto it = _game.undo_changes.rbegin(); it != _game.undo_changes.rend(); ++it)
            _game.board[size_t(it->first)] = it->second;
        _game.undo_changes.clear();
    } else {
        _game.board = _game.board_undo;
    }
    _game.next_colors = _game.next_colors_undo;
    _game.score = _game.score_undo;
    _game.hi_score = _game.hi_score_undo;
    count_free_cells();
    lines_check_all();
    note_board_laid();
}

gboolean game_has_undo() { return has_snapshot(); }

void game_forget_undo()
{
    _game.score_undo = -1;
    _game.hi_score_undo = -1;
}

struct GameCopy {
    GameState game;
    time_t turn_start;
};

GameCopy *game_copy() { return new GameCopy{_game, _timer.start_time}; }

void game_restore_copy(GameCopy *copy)
{
    if (copy && copy->game.board.size() == size_t(MAX(board_cells(), 0))
        && copy->game.next_colors.size() == size_t(MAX(_rules.next, 0))) {
        _game = std::move(copy->game);
        _timer.start_time = copy->turn_start;
        // The line check's notes were of the board replaced.
        lines_check_all();
        note_board_laid();
    }
    delete copy;
}

void game_free_copy(GameCopy *copy) { delete copy; }

gint game_get_score() { return _game.score; }
void game_set_score(gint score) { _game.score = score; }
gint game_get_hi_score() { return _game.hi_score; }
void game_set_hi_score(gint score) { _game.hi_score = score; }

gint game_count_free_cells()
{
    return _game.free_cells;
}

namespace {

gint *copy_out(const std::vector<gint> &v, gint wanted)
{
    // Sized by the rules, as callers expect; cells beyond the state read 0.
    gint *out = g_new0(gint, MAX(wanted, 1));
    for (gint i = 0; i < wanted && size_t(i) < v.size(); i++)
        out[i] = v[i];
    return out;
}

// Bounds come from the rules in force and, for safety, the arrays themselves.
gboolean valid_node(gint node)
{
    return node >= 0 && node < board_cells() && size_t(node) < _game.board.size();
}

gboolean valid_next(gint num)
{
    return num >= 0 && num < _rules.next && size_t(num) < _game.next_colors.size();
}

gboolean valid_xy(gint x, gint y)
{
    return x >= 0 && x < _rules.width && y >= 0 && y < _rules.height;
}

} // namespace

gint *game_get_board_as_int_arr() { return copy_out(_game.board, board_cells()); }
gint *game_get_next_as_int_arr() { return copy_out(_game.next_colors, _rules.next); }

const gint *game_board_cells()
{
    if (board_cells() <= 0 || _game.board.size() != size_t(board_cells()))
        return NULL;
    return _game.board.data();
}

guint64 game_changes_mark() { return _changes.next; }

gboolean game_changes_since(guint64 mark, const gint **nodes, gint *count)
{
    if (mark < _changes.known_from || mark > _changes.next)
        return FALSE;
    *nodes = _changes.nodes.data() + (mark - _changes.known_from);
    *count = gint(_changes.next - mark);
    return TRUE;
}

gint board_get_at_node(gint node) { return valid_node(node) ? _game.board[node] : 0; }

void board_set_at_node(gint node, gint col)
{
    if (!valid_node(node) || _game.board[node] == col)
        return;
    _game.free_cells += (col == 0) - (_game.board[node] == 0);
    set_cell(size_t(node), col);
    if (col != 0)
        lines_note_ball(node);
}

gint board_get_at_xy(gint x, gint y)
{
    return valid_xy(x, y) ? board_get_at_node(y * _rules.width + x) : 0;
}

void board_set_at_xy(gint x, gint y, gint col)
{
    if (valid_xy(x, y))
        board_set_at_node(y * _rules.width + x, col);
}

gint next_get(gint num) { return valid_next(num) ? _game.next_colors[num] : 0; }

void next_set(gint num, gint col)
{
    if (valid_next(num))
        _game.next_colors[num] = col;
}

// --- Turn clock ---

void timer_start() { _timer.start_time = time(NULL); }

gboolean timer_is_running() { return _timer.start_time != -1 && _timer.limit > 0; }

gboolean timer_is_expired() { return time(NULL) - _timer.start_time >= _timer.limit; }

gint timer_get_remaining() { return gint(_timer.limit - (time(NULL) - _timer.start_time)); }

void timer_set_limit(gint limit) { _timer.limit = limit; }
gint timer_get_limit() { return _timer.limit; }

void timer_set_start_time(time_t start) { _timer.start_time = start; }

// --- Input lock ---

void lock_actions(gboolean lock)
{
    _actions_locked = lock;
    menu_set_sensitive_all(1 - lock);
}

gboolean is_actions_locked() { return _actions_locked; }

// --- Lines ---

namespace {

struct Dir { gint dx, dy; };
const Dir line_dirs[] = {{1, 0}, {0, 1}, {1, 1}, {-1, 1}};

// Marks the cells of a run (len cells from (x, y) along dir); when fresh is
// given, records there the cells not marked before.
void mark_run(std::vector<unsigned char> &marks, std::vector<gint> *fresh, gint w, gint x, gint y,
              Dir dir, gint len)
{
    for (gint k = 0; k < len; k++) {
        const gint node = (y + k * dir.dy) * w + (x + k * dir.dx);
        if (fresh && !marks[size_t(node)])
            fresh->push_back(node);
        marks[size_t(node)] = 1;
    }
}

// The length of the run of (x, y)'s colour that begins there and goes along dir.
gint run_length(const gint *b, gint w, gint h, gint x, gint y, Dir dir)
{
    const gint c = b[y * w + x];
    gint len = 1;
    for (gint cx = x + dir.dx, cy = y + dir.dy; cx >= 0 && cx < w && cy < h && b[cy * w + cx] == c;
         cx += dir.dx, cy += dir.dy)
        len++;
    return len;
}

// Every run of at least d balls, each measured once from its first cell, so
// the cost stays linear in the number of cells however long the runs are.
void mark_all_runs(const gint *b, gint w, gint h, gint d, std::vector<unsigned char> &marks)
{
    const gint longest[] = {w, h, MIN(w, h), MIN(w, h)};
    for (int di = 0; di < 4; di++) {
        const Dir dir = line_dirs[di];
        if (longest[di] < d)
            continue;
        for (gint y = 0; y < h; y++) {
            for (gint x = 0; x < w; x++) {
                const gint c = b[y * w + x];
                if (c == 0)
                    continue;
                const gint px = x - dir.dx, py = y - dir.dy;
                if (px >= 0 && px < w && py >= 0 && b[py * w + px] == c)
                    continue; // not the first cell of its run
                const gint len = run_length(b, w, h, x, y, dir);
                if (len >= d)
                    mark_run(marks, NULL, w, x, y, dir, len);
            }
        }
    }
}

// The runs through the given cells only.
void mark_runs_through(const gint *b, gint w, gint h, gint d, const std::vector<gint> &cells,
                       std::vector<unsigned char> &marks, std::vector<gint> &fresh)
{
    for (gint node : cells) {
        const gint c = b[node];
        if (c == 0)
            continue;
        const gint x = node % w, y = node / w;
        for (const Dir dir : line_dirs) {
            gint sx = x, sy = y; // back to the first cell of the run
            while (sx - dir.dx >= 0 && sx - dir.dx < w && sy - dir.dy >= 0
                   && b[(sy - dir.dy) * w + (sx - dir.dx)] == c) {
                sx -= dir.dx;
                sy -= dir.dy;
            }
            const gint len = run_length(b, w, h, sx, sy, dir);
            if (len >= d)
                mark_run(marks, &fresh, w, sx, sy, dir, len);
        }
    }
}

} // namespace

gint game_destroy_lines(gboolean)
{
    const gint w = _rules.width;
    const gint h = _rules.height;
    const gint d = _rules.destroy;
    const MarlGameRules &last = _lines.checked_for;
    if (last.width != w || last.height != h || last.destroy != d)
        lines_check_all();
    const bool all = _lines.all;
    _lines.all = false;
    _lines.checked_for = _rules;
    std::vector<gint> changed;
    changed.swap(_lines.changed);

    if ((d > w && d > h) || w <= 0 || h <= 0 || _game.board.size() < size_t(w) * size_t(h))
        return 0;

    std::vector<unsigned char> &marks = _lines.marks;
    if (marks.size() != size_t(w) * size_t(h))
        marks.assign(size_t(w) * size_t(h), 0);
    gint removed = 0;
    if (all) {
        mark_all_runs(_game.board.data(), w, h, d, marks);
        for (size_t i = 0; i < marks.size(); i++) {
            if (marks[i]) {
                marks[i] = 0;
                removed++;
                _game.free_cells += _game.board[i] != 0;
                set_cell(i, 0);
            }
        }
    } else {
        // Every cell marked here is listed in fresh once.
        std::vector<gint> fresh;
        mark_runs_through(_game.board.data(), w, h, d, changed, marks, fresh);
        for (gint node : fresh) {
            marks[size_t(node)] = 0;
            _game.free_cells += _game.board[size_t(node)] != 0;
            set_cell(size_t(node), 0);
        }
        removed = gint(fresh.size());
    }
    return removed;
}

gint game_removal_score(gint removed, gint destroy, gboolean next_shown)
{
    const gint n = removed, d = destroy;
    const gint h = next_shown ? 1 : 0;
    return 2 * d + 2 * (n - d) * (n - d) + 1 - h;
}
