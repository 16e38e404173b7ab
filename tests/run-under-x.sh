#!/bin/sh
# Runs a test program against its own Xvfb server; QUORB_TEST_SCREEN
# (WIDTHxHEIGHTxDEPTH) chooses another screen than the usual one.
exec xvfb-run -a -s "-screen 0 ${QUORB_TEST_SCREEN:-1920x1080x24}" "$@"
