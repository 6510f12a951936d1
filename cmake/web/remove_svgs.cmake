# cmake -DDIR=... -P remove_svgs.cmake: removes the SVG files under DIR (the browser build's staged
# sprites, which it reads as the rasters the native program made of them).
file(GLOB_RECURSE svgs "${DIR}/*.svg")
if(svgs)
  file(REMOVE ${svgs})
endif()
