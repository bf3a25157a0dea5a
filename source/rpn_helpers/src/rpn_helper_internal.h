// What the cloud helper's units share: the log tag.
#pragma once

#define RPNLIB_TAG "zph: rpnlib: "
