#pragma once
// Ctrl-C and termination requests.
