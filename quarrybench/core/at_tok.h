// In-place tokenizer for modem AT replies such as
//   +EUICC: 0,"a,b",3
// A cursor points into a writable, zero-terminated text; the operations
// overwrite separators with zero bytes and move the cursor forward. The
// cursor becomes NULL when the text is exhausted. Nothing here allocates,
// locks or ends the process.
#pragma once

// Moves *cursor just past the first ':'. 0, or -1 when *cursor is NULL or
// there is no ':' (then *cursor becomes NULL).
int eng_tok_start(char** cursor);
// Moves *cursor just past the next '\n'. 0, or -1 as eng_tok_start.
int eng_tok_nextline(char** cursor);
// The next comma-separated field, leading white space skipped; a field
// starting with '"' runs to the closing quote and the cursor moves past the
// comma after it. NULL when *cursor is NULL.
char* nextTok(char** cursor);
// The next field as a signed decimal into *out (a value past the int range
// as the nearest limit). 0, or -1 when there is no field or it does not
// start with a number (*out is then 0).
int eng_tok_nextint(char** cursor, int* out);
// As eng_tok_nextint in `base`; read as unsigned when `is_unsigned` is set.
int eng_tok_nextint_base(char** cursor, int* out, int base, int is_unsigned);
