// scoreline: the score file's line format, for the game's reader and the
// privileged writer alike: lines and pieces, the one reading of a line, the
// fields' bytes, the ten best kept, the lock; and the score file's design,
// below, which the reader (scores.cpp), the writer (scorewriter_child.cpp)
// and the game's side of it rely on.
#pragma once

// The score file's design.
//
// The score file is one file of lines, shared by the players of a machine,
// read by every game without a lock and rewritten in place only by the
// privileged score writer, one process per game, under the lock file's lock.
//
// (1) An entry is the line "name\tscore\tdate\trules\n": a name of 1 to 30
//     bytes, a decimal score within 32 bits, a date of 1 to 60 bytes, a
//     rules string; no field holds TAB, a line break or another control
//     byte (score_byte_allowed), so every entry is one line.
// (2) A line is the bytes up to and with a line feed, or up to the end of
//     the file; one longer than MARL_SCORE_LINE_PIECE bytes is read in
//     pieces, none of them an entry, so a hostile line costs bounded memory.
// (3) A line that holds a NUL byte is hidden, and skipped whole: a rewrite
//     hides a line by writing NUL bytes over it, and a write cut short
//     leaves the NUL bytes of the space it wrote into in the line it tore.
// (4) The one exception: a single NUL as the file's last byte, after an
//     unterminated last line, ends that line. It is the line feed a rewrite
//     appends to such a line (rule 7, phase 0), lost to a power cut that
//     kept the file's new size; the next rewrite writes its line feed over
//     that NUL, not after it, where the NUL would hide the line.
// (5) The file is counted in stretches: an empty line or a hidden one ends
//     a stretch (not the line feed left of a long line read in pieces). Two
//     entries alike in every field within one stretch are two results (two
//     games filed them); an entry counts as many times as the stretch that
//     holds it most (ScoreStretches).
// (6) A rewrite never writes an empty line, and each copy of content that a
//     cut-short rewrite leaves stands after an empty or a hidden line, in a
//     stretch of its own. So the reader and the merge each fold such copies
//     by rule 5: the reader, so that the game never lists an entry twice
//     (phase 3 leaves both copies); the merge, so that the next filing
//     writes it once, and a table the game read is compared with the file
//     as the game counted it.
// (7) A rewrite works in phases, each ended with fdatasync: (0) an
//     unterminated last line gets its line feed (rule 4); the room for the
//     old and the new content side by side is reserved; (1) the new content
//     is written behind the old, after a line feed that ends the reserved
//     NUL bytes before it; (2) the old content is overwritten with NUL
//     bytes; (3) the new content is written at the start, into NUL bytes;
//     (4) the file is cut to the new content's length.
// (8) What a reader sees at every moment: new lines written into space that
//     holds only NUL bytes read, in any part written, as whole new lines or
//     as nothing; old lines overwritten with NUL bytes read, in any part
//     written, as whole old lines or as nothing (rule 3). Each phase does
//     only one of the two, so between phases 0 and 1 the file reads as the
//     old entries, during 1 as the old, then both, during 2 and up to 3 as
//     the new (with or without the old), during 3 and 4 as the new, with a
//     copy that rule 6 folds.
// (9) Why each sync: a power cut keeps any part of the writes since the
//     last sync, in any order; with a sync after each phase, the reservation
//     included, only one phase's writes are ever in question, and a power
//     cut leaves what a kill at some moment of that phase would (rule 8).
// (10) Why the reservation: once the room is the file's, no write of the
//     phases can fail for a full disk or a file-size limit; a reservation
//     that fails leaves the file as it was.
// (11) Why no temporary file and rename: the games directory is root's, so
//     the writer, privileged only by its group, cannot make a file there;
//     and it writes only the installed file itself (a regular file of its
//     group with no other name, never one it creates), so that a link or a
//     replaced file leads it nowhere else.
// (12) The bound: per rules set the ten best entries, of equal scores the
//     older (ScoreTenBest), and at most SCORE_FILE_MAX_LINES lines. At the
//     bound a batch that needs another line is refused and the file left as
//     it is: nothing filed ever gives way. A file already beyond it keeps
//     its lines and never grows.
// (13) The lock file lies beside the score file (its path with ".lock"),
//     installed with it; players cannot open it, so no one else can hold a
//     lock that stops a filing. Its bytes are locked with write locks: the
//     ticket counter (its first 8 bytes), the score file's lock (byte 8),
//     and from byte 16 one byte per ticket, held by its writer until done.
//     A writer takes a ticket, waits for the writer with the one before,
//     then for the file's lock: the lock goes in the order it was asked for.
// (14) The reader takes no lock, so no writer and no player stalls a read.
//     A read counts only when the file did not change while it was read,
//     and had been left alone a moment before or read the same twice in a
//     row; a read that spans two steps of a rewrite is made again.

#include <glib.h>

#include <string>
#include <unordered_map>
#include <vector>

#define MARL_SCORE_NAME_LEN 30
#define MARL_SCORE_DATE_LEN 60
// The file is read in pieces of at most this many bytes: a longer line is
// read as several.
#define MARL_SCORE_LINE_PIECE 1023
// The length of a rules string.
#define MARL_SCORE_RULES_LEN 10
// How many entries of each rules set the file keeps (ScoreTenBest).
#define MARL_SCORE_KEPT 10
// The longest record the writer reads from its pipe.
#define MARL_SCORE_MAX_RECORD 1024

// New score line (see the score file's design, rule 1); name and date are
// read up to their field bounds, so unterminated fields are safe, and the
// bytes a field may not hold are written as blanks, so that every entry read
// comes out as one line the writer accepts.
gchar *score_line(const gchar *name, gint score, const gchar *date, const gchar *rules);

// The bytes a field of a score line may hold: all but TAB, the line breaks
// and the other control characters.
gboolean score_byte_allowed(guchar c);
// Blanks in place of the bytes a field may not hold, in place.
void score_blank_disallowed(gchar *text);
// TRUE for the name "<none>" in any case (len bytes): the reader skips such
// a line, and the writer never files one.
gboolean score_name_is_none(const gchar *name, gsize len);

// How the file is cut up, for the reader and the writer alike: see the
// score file's design, rules 2 to 4. A line that is not hidden is read in
// pieces of at most MARL_SCORE_LINE_PIECE bytes (the last one with the line
// feed).
struct ScorePiece {
    gsize span;     // bytes of the file it takes
    gsize text_len; // of them, the bytes read (without a NUL that ends the file)
    gboolean hidden;
};
// The piece that starts at pos (< len) of text.
ScorePiece score_file_piece(const gchar *text, gsize len, gsize pos);

// The one reading of a line: the piece of len bytes at piece (a piece of
// the file, not hidden, or a record; no terminator needed; at most
// MARL_SCORE_LINE_PIECE bytes are read, and a NUL ends them) read as the
// reader takes it (see the score file's design, rule 1): name and date as
// the bytes hold them, cut to their bounds, the score as a number, the
// rules string in current form (older forms converted).
struct ScoreLine {
    const gchar *name; // into the bytes read
    gsize name_len;
    gint score;
    const gchar *date;
    gsize date_len;
    gchar rules[MARL_SCORE_RULES_LEN + 1]; // "" when it has none
    // A record the writer accepts (score_line_check), set whatever the
    // reading returns.
    gboolean record;
    // The bytes are the very line score_line makes of the entry.
    gboolean as_written;
};
// FALSE when the bytes hold no entry: the reader skips them. only_rules
// (NULL: any) is the rules string whose entries alone are wanted: the
// others' give FALSE too, without record set, and a line of the current
// form of another rules set is read no further than its rules string.
gboolean score_line_read(const gchar *piece, gsize len, ScoreLine *out, const gchar *only_rules = NULL);
// The line score_line makes of an entry read: the bytes read themselves
// when they are in that form.
std::string score_entry_line(const ScoreLine &e);
// The same of the piece, as a string to be freed, or NULL when the reader
// skips it. Two pieces are the same entry when their lines are equal.
gchar *score_piece_line(const gchar *piece, gsize len);

// Counts the file's entries as the reader and the writer take them: see the
// score file's design, rules 5 and 6.
struct ScoreStretches {
    // A piece (score_file_piece) that ends a stretch: hidden, or an empty
    // line (not the line feed that is left of a long line read in pieces:
    // line_start tells whether the piece begins a line).
    static gboolean ends_stretch(const gchar *piece, const ScorePiece &p, gboolean line_start)
    {
        return p.hidden || (line_start && p.text_len == 1 && piece[0] == '\n');
    }
    void end_stretch() { stretch++; }
    // TRUE when this occurrence of the entry (its score_line) counts, FALSE
    // for a copy of one counted in an earlier stretch.
    gboolean take(const std::string &line)
    {
        Count &c = counts[line];
        if (c.stretch != stretch) {
            c.stretch = stretch;
            c.here = 0;
        }
        if (++c.here <= c.best)
            return FALSE;
        c.best = c.here;
        return TRUE;
    }
    // How many times the entry counts.
    gsize held(const std::string &line) const
    {
        auto it = counts.find(line);
        return it == counts.end() ? 0 : it->second.best;
    }

private:
    struct Count {
        gsize best = 0, here = 0, stretch = 0;
    };
    std::unordered_map<std::string, Count> counts;
    gsize stretch = 1;
};

// Which entries stay at the bound (see the score file's design, rule 12),
// MARL_SCORE_KEPT a rules set; entries are offered oldest first. The reader,
// the merge and the player's kept results all keep their entries by it.
struct ScoreTenBest {
    // Offers the next entry (its index: how many were offered before it);
    // one offered before may then no longer stay.
    void offer(const std::string &rules, gint score);
    gboolean stays(gsize index) const { return staying[index]; }

private:
    std::unordered_map<std::string, std::vector<gsize>> best; // per rules set, those staying
    std::vector<gint> scores;
    std::vector<bool> staying;
};

// The lock file's path, to be freed (see the score file's design, rule 13).
gchar *score_lock_path(const gchar *score_file);

// TRUE when line (len bytes, no terminator needed) is a score line in the
// form score_line writes: name, score, date, rules string, one final line
// feed, every field within its bound and of allowed bytes (score_line_read's
// record).
gboolean score_line_check(const gchar *line, gsize len);
