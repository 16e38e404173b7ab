# The checkout stays its owner's: sourced, not run, by the scripts that build
# in it, from its top directory. Root builds only in a checkout of its own:
# build trees made by root in a user's checkout are root's, and the user's
# next build there fails on them.

# Stops SCRIPT (as the user typed it) when root runs it in a checkout that
# belongs to another user, saying what that user runs instead, and then each
# LINE given.
checkout_refuse_foreign_root() { # SCRIPT [LINE...]
  owner=$(stat -c %u .)
  [ "$(id -u)" = 0 ] && [ "$owner" != 0 ] || return 0
  owner_name=$(getent passwd "$owner" | cut -d: -f1)
  owner_name=${owner_name:-"the user with uid $owner"}
  {
    echo "$1: this checkout ($PWD) belongs to $owner_name, so root builds nothing in it."
    echo "As $owner_name, run:"
    echo "    sh $1"
    shift
    for line in "$@"; do echo "$line"; done
  } >&2
  exit 1
}
