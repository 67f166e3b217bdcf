#!/bin/sh
# Runs each recipe of the README and the manual page as written.
echo "recipes: none yet"
