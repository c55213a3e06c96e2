# Test-only stand-in for the old "sha" module that vicc falls back to when
# its crypto import fails: the same names, from hashlib.
from hashlib import sha1 as new  # noqa: F401

digest_size = 20
block_size = 64
