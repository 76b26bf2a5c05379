/* A shared library that a bundle may hold in place of a plug-in: it loads,
   but exports neither OFX entry point. */
int notAPlugin(void) {
    return 0;
}
