// quorb-scorewriter: the score writer's program, which the set-group-ID game
// starts before it gives up its privilege.
#include "scorewriter_program.h"

int main(int argc, char **argv) { return score_writer_program_main(argc, argv); }
