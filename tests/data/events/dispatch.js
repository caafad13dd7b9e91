(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && fn({event: 'sorvik://resize', payload: {"width":1600,"height":900}}, [5,9]) })()
