#ifndef ZALMIR_BASE_VERSION_H
#define ZALMIR_BASE_VERSION_H

// The one version designation of the product: the number, then the build
// revision in parentheses. It appears in the "version" reply and in the
// banner of fatal-error lines.
#define ZALMIR_VERSION_NUMBER "0.1.0"
#define ZALMIR_BUILD_REVISION "rev. 1"
#define ZALMIR_VERSION_TEXT ZALMIR_VERSION_NUMBER " (" ZALMIR_BUILD_REVISION ")"
#define ZALMIR_RELEASE_MONTH "December"
#define ZALMIR_RELEASE_YEAR "2026"

#endif
