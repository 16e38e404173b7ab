#!/bin/sh
# Runs a test program against its own Xvfb server.
exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
