// What the cloud helper's units share: the log tags.
#pragma once

#define RPNLIB_TAG "zph: rpnlib: "
// The record senders' own tag.
#define RPNHELPER_TAG "rpnhelper: "
// What each statistics slot writes before a caught exception's text.
#define RPNLIB_CAUGHT(line) RPNLIB_TAG "Exception caught at line " line " => "
