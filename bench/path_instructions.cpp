// Runs one path search a given number of times on one 99 x 99 board, for an
// instruction and cache count under valgrind (bench/path_instructions.sh),
// where timings of a shared machine vary too much to compare two searches.
// Usage: path_instructions find_path|plain_bfs|plain_bfs_dividing empty|maze [CALLS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "path.h"
#include "path_boards.h"

int main(int argc, char **argv)
{
    typedef gint (*Search)(gint *, gint, gint, gint *, gint, gint);
    const Search search = argc < 3                                       ? NULL
                          : strcmp(argv[1], "find_path") == 0            ? find_path
                          : strcmp(argv[1], "plain_bfs") == 0            ? plain_bfs
                          : strcmp(argv[1], "plain_bfs_dividing") == 0 ? plain_bfs_dividing
                                                                         : NULL;
    if (!search || (strcmp(argv[2], "empty") != 0 && strcmp(argv[2], "maze") != 0)) {
        fprintf(stderr, "usage: path_instructions find_path|plain_bfs|plain_bfs_dividing empty|maze [CALLS]\n");
        return 2;
    }
    const int calls = argc > 3 ? atoi(argv[3]) : 100;
    const gint side = 99;
    std::vector<gint> nodes;
    gint target;
    path_board(side, strcmp(argv[2], "maze") == 0 ? PathBoard::Maze : PathBoard::Empty, nodes, &target);
    std::vector<gint> scratch, path(nodes.size());
    gint length = 0;
    for (int i = 0; i < calls; i++) {
        scratch = nodes;
        const gint found = search(scratch.data(), 0, target, path.data(), side, side);
        length = found ? path[0] : 0;
    }
    printf("%s on %s: %d calls, route of %d cells\n", argv[1], argv[2], calls, length);
    return 0;
}
