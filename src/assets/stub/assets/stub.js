document.documentElement.dataset.stub = "1";
