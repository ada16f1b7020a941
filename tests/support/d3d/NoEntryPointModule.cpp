// A loadable module without Direct3DCreate9: the loader must call it invalid.
extern "C" int delvholdFixtureWithoutEntryPoint() { return 0; }
