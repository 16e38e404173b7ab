// scoreline: the score file's line format, for the game's reader and the
// privileged writer alike: lines and pieces, the fields' bytes, the lock.
#pragma once

#include <glib.h>

#include <string>
#include <unordered_map>

#define MARL_SCORE_NAME_LEN 30
#define MARL_SCORE_DATE_LEN 60
// The file is read in pieces of at most this many bytes: a longer line is
// read as several.
#define MARL_SCORE_LINE_PIECE 1023
// The longest record the writer reads from its pipe.
#define MARL_SCORE_MAX_RECORD 1024

// New score line "name\tscore\tdate\trules\n"; name and date are read up to
// their field bounds, so unterminated fields are safe, and the bytes a field
// may not hold (score_byte_allowed) are written as blanks, so that every
// entry read comes out as one line the writer accepts.
gchar *score_line(const gchar *name, gint score, const gchar *date, const gchar *rules);

// The bytes a field of a score line may hold: all but TAB, the line breaks
// and the other control characters.
gboolean score_byte_allowed(guchar c);
// Blanks in place of the bytes a field may not hold, in place.
void score_blank_disallowed(gchar *text);
// TRUE for the name "<none>" in any case (len bytes): the reader skips such
// a line, and the writer never files one.
gboolean score_name_is_none(const gchar *name, gsize len);

// How the file is cut up, for the reader and the writer alike. A line is
// the bytes up to and with a line feed, or up to the end of the file. A line
// that holds a NUL byte is hidden and skipped whole: a rewrite hides a line
// by writing a NUL into it, and a line that a cut-short write tore holds
// the NUL bytes of the space it was written into. The one exception is a
// single NUL as the file's last byte after the last line: the line feed a
// rewrite appends to an unterminated last line, cut off by a power failure
// after the file's new size was written; it ends that line. Any other line
// is read in pieces of at most MARL_SCORE_LINE_PIECE bytes (the last one
// with the line feed).
struct ScorePiece {
    gsize len;  // bytes of the file it takes
    gsize text; // of them, the bytes read (without a NUL that ends the file)
    gboolean hidden;
};
// The piece that starts at pos (< len) of text.
ScorePiece score_file_piece(const gchar *text, gsize len, gsize pos);

// The entry a piece of len bytes (not hidden) holds, as the reader takes
// it: name and date as the file holds them, cut to their bounds, the score
// as a number, the rules string in current form (older forms converted).
struct ScoreFields {
    gchar name[MARL_SCORE_NAME_LEN + 1];
    gint score;
    gchar date[MARL_SCORE_DATE_LEN + 1];
    gchar rules[16];
};
// FALSE when the reader skips the piece.
gboolean score_piece_fields(const gchar *piece, gsize len, ScoreFields *out);
// The line score_line makes of the entry of a piece, or NULL when the reader
// skips the piece. Two pieces are the same entry when their lines are equal.
gchar *score_piece_line(const gchar *piece, gsize len);

// Counts the file's entries as the reader and the writer take them. Two
// entries alike in every field within one stretch of lines are two results
// (two games filed them). A rewrite never writes an empty line, and every
// copy of the content it leaves while it is cut short stands after an empty
// or a hidden line; so such a line ends a stretch, and an entry counts as
// many times as the stretch that holds it most.
struct ScoreStretches {
    // A piece (score_file_piece) that ends a stretch: hidden, or an empty
    // line (not the line feed that is left of a long line read in pieces:
    // line_start tells whether the piece begins a line).
    static gboolean ends_stretch(const gchar *piece, const ScorePiece &p, gboolean line_start)
    {
        return p.hidden || (line_start && p.text == 1 && piece[0] == '\n');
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

// The score writers of all games exclude each other with a write lock on
// the lock file that lies beside the score file (its path with ".lock"):
// players cannot open it, so no one else can hold a lock that stops a
// filing. Readers take no lock. The lock file's path, to be freed.
gchar *score_lock_path(const gchar *score_file);

// TRUE when line (len bytes, no terminator needed) is a score line in the
// form score_line writes: name, score, date, rules string, one final line
// feed, every field within its bound and of allowed bytes.
gboolean score_line_check(const gchar *line, gsize len);
